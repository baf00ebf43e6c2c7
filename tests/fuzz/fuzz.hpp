#pragma once
// Shared by the fuzz targets: the input cut into fields, and the errors a reader may raise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace zvfuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each `sep`, into at most `n` fields (the last takes the rest); missing
// fields are empty.
inline std::vector<std::string> fields(std::string_view in, std::size_t n, char sep = '\n') {
    std::vector<std::string> out;
    while (out.size() + 1 < n) {
        auto at = in.find(sep);
        if (at == std::string_view::npos) break;
        out.emplace_back(in.substr(0, at));
        in.remove_prefix(at + 1);
    }
    out.emplace_back(in);
    out.resize(n);
    return out;
}

}  // namespace zvfuzz
