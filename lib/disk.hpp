#pragma once
// Files, the temporary directory, CSV and environment files, Linux block devices.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::disk {

inline constexpr const char* VERSION = "2025013001";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// Whole text file, strictly UTF-8, every line end read as "\n".
Result<std::string> read_file(const std::string& filename);
// Writes or appends `content`, which must be text that is valid UTF-8.
Result<void> write_file(const std::string& filename, const Value& content, bool append = false);
Result<void> rm_file(const std::string& filename);
// Follows links; an empty entry counts only with allow_empty.
bool file_exists(const std::string& path, bool allow_empty = false);
// First group of the leftmost match in the whole file; none when the group took no part.
// Raises LookupError when nothing matches, IndexError when the pattern has no group and
// lib::txt::RegexError when it is malformed.
Result<std::optional<std::string>> grep_file(const std::string& filename, const std::string& pattern);
// Files below `path`, top-down, depth first; patterns ignore case and must match at the
// start of the full path. Raises lib::txt::RegexError on a malformed pattern.
std::vector<std::string> walk_directory(const std::string& path, const std::string& exclude_pattern = "",
                                        const std::string& include_pattern = "", bool relative = true);
// Raises lib::Error when the working directory is gone.
std::string get_cwd();
// Absolute, no trailing separator, the same for the whole run; "/tmp" when nothing is usable.
std::string get_tmpdir();
// The folder inside the temporary directory where the programs keep files between runs, one
// per user: made with mode 0700 and used only while it is a directory (not a link) owned by
// the effective user that group and others cannot write. The failure names the folder, its
// owner and mode. On Windows the user's own temporary directory, which no one else can write.
Result<std::string> get_private_tmpdir();

// CSV records one at a time: doubled quotes inside quoted cells, no escape character, a quote
// inside an unquoted cell stands for itself, a record ends at a line end outside quotes. Each
// line is checked as UTF-8 before any of it is parsed. `newline` as for read_csv.
class CsvReader {
public:
    struct Fault {
        enum Kind { csv, io, decode } kind;
        std::string text;
        std::int64_t line = 0;  // the line being read
        // The failure as reported for `filename`.
        std::string message(const std::string& filename) const;
    };
    static constexpr std::size_t FIELD_LIMIT = 131072;  // code points per cell

    // None, "", "\n", "\r" and "\r\n" are the newline modes.
    static bool valid_newline(const std::optional<std::string>& newline);

    // Reads `text`, which must outlive the reader. `newline` must be valid.
    CsvReader(std::string_view text, char32_t delimiter, char32_t quotechar, const std::optional<std::string>& newline);
    // Reads the open descriptor `fd` block by block; it stays the caller's to close.
    CsvReader(int fd, char32_t delimiter, char32_t quotechar, const std::optional<std::string>& newline);
    // The position in the input points into the reader's own block.
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next record into `record`; false at the end. After a fault the reader is spent.
    std::expected<bool, Fault> next(std::vector<std::string>& record);
    // Hands every record to `take`; the first fault ends the reading, as reported for `filename`.
    template <class F>
    Result<void> read_all(const std::string& filename, F&& take) {
        std::vector<std::string> record;
        for (;;) {
            auto more = next(record);
            if (!more) return fail(more.error().message(filename));
            if (!*more) return {};
            take(record);
        }
    }
    // Lines read so far.
    std::int64_t line_num() const { return line_num_; }

private:
    // Python's csv reader states, kept so that odd input reads the same way.
    enum class State { start_record, start_field, in_field, in_quoted_field, quote_in_quoted_field, eat_crnl };
    struct Stop {
        Fault fault;
    };

    bool next_line();
    bool fill();
    void feed(char32_t c, std::string_view bytes);
    void add(std::string_view bytes);
    void save_field();
    void end_record(char32_t c);

    int fd_ = -1;
    std::string block_;
    std::string_view data_;
    std::size_t pos_ = 0;
    std::optional<std::string> newline_;
    std::string line_;
    std::int64_t line_num_ = 0;

    char32_t delim_, quote_;
    State state_ = State::start_record;
    std::string field_;
    std::size_t field_len_ = 0;
    std::vector<std::string> fields_;
};

// True when every cell of a record is empty or white space only (a blank line of a CSV file).
bool is_blank_record(const std::vector<std::string>& record);

// Records of a CSV file: each a List of texts, or in map mode a Map by the header's names
// (missing cells none, surplus cells as a List under the key "").
// `newline` none: line ends become "\n" also inside quoted cells; "" keeps them as in the file;
// "\n", "\r", "\r\n": only that sequence ends a line.
Result<List> read_csv(const std::string& filename, std::string_view delimiter = ",", std::string_view quotechar = "\"",
                      const std::optional<std::string>& newline = std::string(), bool as_dict = false,
                      bool skip_empty_rows = false);

using EnvMap = std::vector<std::pair<std::string, std::string>>;
// Variable assignments of a shell script; nothing is expanded.
Result<EnvMap> read_env(const std::string& filename, std::string_view delimiter = "=");

// Where the block-device operations look; tests point them at fakes.
struct BlockRoots {
    std::string udevadm = "/sbin/udevadm";
    std::string sys_class_block = "/sys/class/block/";
    std::string dev_mapper = "/dev/mapper/";
    std::string mounts = "/proc/mounts";
};

struct DiskRecord {
    std::string bd;   // block device path
    std::string dmd;  // device-mapper path, or empty
    std::string mp;   // mount points joined by one blank
    bool operator==(const DiskRecord&) const = default;
};

// One property of a device from udevadm, or empty text.
std::string udevadm(const std::string& device, std::string_view _property, const BlockRoots& roots = BlockRoots{});
// Device-mapper path of a block device, or empty text.
std::string bd2dmd(const std::string& device, const BlockRoots& roots = BlockRoots{});
// Mounted block devices in the order of the mounts file.
std::vector<DiskRecord> get_real_disks(const BlockRoots& roots = BlockRoots{});

namespace detail {
// The uncached lookup behind get_tmpdir.
std::string lookup_tmpdir();
// get_private_tmpdir for the temporary directory `parent`.
Result<std::string> private_tmpdir_in(const std::string& parent);
}  // namespace detail

}  // namespace lib::disk
