// The end-of-life evaluation on a cached release list, whatever the cache file holds.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz.hpp"
#include "lib/cache.hpp"
#include "lib/time.hpp"
#include "lib/version.hpp"

namespace {

// A private temporary directory for the cache file, set before the first lookup of it.
void private_tmpdir() {
    static bool done = [] {
        static char tmpl[] = "/tmp/zv-fuzz-eol-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        ::setenv("TMPDIR", tmpl, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    private_tmpdir();
    const std::uint8_t opts = data[0];
    auto f = zvfuzz::fields(zvfuzz::text(data + 1, size - 1), 2);
    // Nothing listens on port 1, so a miss goes on to the built-in table, which knows no
    // loopback address.
    const std::string product = "http://127.0.0.1:1/api/openvpn.json";
    if (!lib::cache::set(product, f[1], lib::time::now() + 86400, "", "zarnivelt-lib-version.db")) return 0;
    try {
        (void)lib::version::check_eol(product, f[0],
                                      {.offset_eol = static_cast<std::int8_t>(opts) / 4,
                                       .check_major = (opts & 1) != 0,
                                       .check_minor = (opts & 2) != 0,
                                       .check_patch = (opts & 1) != 0,
                                       .extended_support = (opts & 2) != 0,
                                       .no_proxy = true,
                                       .timeout = 1});
    } catch (const lib::Error&) {
        // a date that does not fit the pattern, a record without "eol", a "latest" that is no text
    }
    return 0;
}
