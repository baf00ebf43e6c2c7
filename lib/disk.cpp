#include "lib/disk.hpp"

namespace lib::disk {

Result<std::string> read_file(const std::string&) { return fail("not implemented"); }
Result<void> write_file(const std::string&, const Value&, bool) { return fail("not implemented"); }
Result<void> rm_file(const std::string&) { return fail("not implemented"); }
bool file_exists(const std::string&, bool) { return false; }
Result<std::optional<std::string>> grep_file(const std::string&, const std::string&) { return fail("not implemented"); }
std::vector<std::string> walk_directory(const std::string&, const std::string&, const std::string&, bool) { return {}; }
std::string get_cwd() { return {}; }
std::string get_tmpdir() { return "/tmp"; }
Result<List> read_csv(const std::string&, std::string_view, std::string_view, const std::optional<std::string>&, bool,
                      bool) {
    return fail("not implemented");
}
Result<EnvMap> read_env(const std::string&, std::string_view) { return fail("not implemented"); }
std::string udevadm(const std::string&, std::string_view, const BlockRoots&) { return {}; }
std::string bd2dmd(const std::string&, const BlockRoots&) { return {}; }
std::vector<DiskRecord> get_real_disks(const BlockRoots&) { return {}; }

}  // namespace lib::disk
