#pragma once
// The four states; also the exit code of every program.

namespace lib::globals {

inline constexpr const char* VERSION = "2023112901";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

inline constexpr int STATE_OK = 0;
inline constexpr int STATE_WARN = 1;
inline constexpr int STATE_CRIT = 2;
inline constexpr int STATE_UNKNOWN = 3;

}  // namespace lib::globals

namespace lib {
using globals::STATE_CRIT;
using globals::STATE_OK;
using globals::STATE_UNKNOWN;
using globals::STATE_WARN;
}  // namespace lib
