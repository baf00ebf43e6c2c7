#include "lib/zvtest.hpp"

#include <sys/stat.h>

#include "lib/disk.hpp"
#include "lib/error.hpp"
#ifdef _WIN32
#include "lib/frame.hpp"
#endif

namespace lib::zvtest {

namespace {

bool is_regular_file(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
#ifdef _WIN32
    // The narrow stat takes the ANSI code page, which misses names outside ASCII.
    struct _stat64 st;
    return ::_wstat64(lib::frame::to_wide(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
#else
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// The file's content (or the read failure's message) when the item names a file, else the item.
std::string content_or_text(const std::string& item) {
    if (!is_regular_file(item)) return item;
    auto content = disk::read_file(item);
    return content ? *content : content.error();
}

}  // namespace

shell::CommandResult test(const std::vector<std::string>& args) {
    if (args.size() < 3)
        throw ValueError("--test needs three comma-separated items (stdout,stderr,retc), got " +
                         std::to_string(args.size()));
    shell::CommandResult r;
    r.out = content_or_text(args[0]);
    r.err = content_or_text(args[1]);
    r.retc = args[2].empty() ? 0 : parse_int(args[2]);
    return r;
}

}  // namespace lib::zvtest
