// CSV and environment files, read from a file as the programs do.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz.hpp"
#include "lib/disk.hpp"

namespace {

// One file serves the whole process: the first call creates it, later calls return the same path.
const std::string& scratch() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/zv-fuzz-csv-XXXXXX";
        int fd = ::mkstemp(tmpl);
        if (fd < 0) std::abort();
        ::close(fd);
        std::string p = tmpl;
        // The exit handler captures nothing, so it needs a static; built before the handler is
        // registered, it outlives it.
        static std::string keep = p;
        std::atexit([] { std::remove(keep.c_str()); });
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    // Truncates what the previous input left; a one-byte input gives an empty file.
    std::FILE* f = std::fopen(scratch().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    static const char* const DELIMS[] = {",", ";", "\t", "|"};
    static const char* const NEWLINES[] = {"", "\n", "\r", "\r\n"};
    std::optional<std::string> newline;
    // Mode 0x34 has bit 2 set and picks index 3, "\r\n", with delimiter ",".
    if (mode & 4) newline = NEWLINES[(mode >> 4) & 3];
    try {
        (void)lib::disk::read_csv(scratch(), DELIMS[mode & 3], (mode & 8) ? "'" : "\"", newline, (mode & 64) != 0,
                                  (mode & 128) != 0);
    } catch (const lib::Error&) {
    }
    // A separate try, so a CSV error does not skip this reader.
    try {
        (void)lib::disk::read_env(scratch(), (mode & 1) ? ":" : "=");
    } catch (const lib::Error&) {
    }
    return 0;
}
