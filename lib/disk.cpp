/*
 * Reads, writes, deletes and walks files, picks a temporary directory, and parses CSV, environment
 * files and Linux block device listings. Text input goes through read_text, which turns the
 * OsError and ValueError thrown by slurp into a failed Result and rejects bytes that are not
 * UTF-8; read_file then unifies line endings on top of it. CSV input runs through CsvReader, where
 * next() pulls lines from next_line(), which refills from fill(), and passes each code point to
 * the state machine in feed(); a Stop thrown at any depth comes back from next() as a Fault.
 * Between calls the process keeps only the temporary directory found first and the probe counter.
 */
#include "lib/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error.hpp"
#include "lib/os.hpp"
#include "lib/regex.hpp"
#ifdef _WIN32
#include "lib/frame.hpp"
#else
#include "lib/shell.hpp"
#endif

namespace lib::disk {

namespace {

#ifdef _WIN32
// Handles are not inherited there unless asked for; files are bytes, never CRLF text.
constexpr int OPEN_FLAGS = O_BINARY | O_NOINHERIT;
#else
// Keeps descriptors from leaking into child processes, such as the udevadm run started further
// down.
constexpr int OPEN_FLAGS = O_CLOEXEC;
#endif

// Steps through the text one code point at a time; a byte the decoder cannot place in a sequence
// comes back as carried and ends the check. Empty text passes.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const CodePoint c = next_cp(s, i);
        if (c.carried) return false;
        i += c.len;
    }
    return true;
}

// Whole content of a file, or the OS error that opening or reading it met.
std::string slurp(const std::string& filename) {
    // c_str() would end the path at the null byte and a different, shorter name would be opened.
    if (filename.find('\0') != std::string::npos) throw ValueError("embedded null byte");
#ifdef _WIN32
    // The narrow open takes the ANSI code page, which misses names outside ASCII.
    int fd = ::_wopen(frame::to_wide(filename).c_str(), O_RDONLY | OPEN_FLAGS);
#else
    int fd = ::open(filename.c_str(), O_RDONLY | OPEN_FLAGS);
#endif
    if (fd < 0) throw OsError{errno};
    std::string data;
    char buf[65536];
    while (true) {
        // A read may return less than the buffer holds, so only a return of 0 ends the loop. An
        // interrupted call is simply repeated.
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            data.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved before close, which may overwrite errno.
            int e = errno;
            ::close(fd);
            throw OsError{e};
        }
    }
    ::close(fd);
    return data;
}

std::string read_error(int code, const std::string& filename) {
    return "I/O error \"" + std::string(std::strerror(code)) + "\" while opening or reading " + filename;
}

std::string unknown_read_error(const std::string& filename) { return "Unknown error opening or reading " + filename; }

// "\r\n" and a lone "\r" become "\n".
std::string universal_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A carriage return emits the line feed itself and then skips a line feed right behind it,
        // so "a\r\n\rb" becomes "a\n\nb": two endings stay two.
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Reads a text file for the readers: raw bytes checked as UTF-8.
Result<std::string> read_text(const std::string& filename) {
    // OS errors keep their reason in the message, while a null byte in the name and content that
    // is not UTF-8 share the generic wording.
    std::string data;
    try {
        data = slurp(filename);
    } catch (const OsError& e) {
        return fail(read_error(e.code, filename));
    } catch (const ValueError&) {
        return fail(unknown_read_error(filename));
    }
    if (!valid_utf8(data)) return fail(unknown_read_error(filename));
    return data;
}

#ifdef _WIN32
// No entry types in the listing and no symbolic links to tell apart.
bool is_dir_following_links(const std::string& path, const dirent*) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string&) { return false; }
#else
bool is_dir_following_links(const std::string& path, const dirent* e) {
    // The entry type from the listing saves a stat call for plain files and directories. Links
    // need stat to see their target, and so do entries whose file system reports no type.
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& path) {
    // lstat looks at the name itself; stat would follow the link and never report one.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
#endif

// Lists the files of one directory and then descends, so a directory's own files come before those
// of its subdirectories; within each, the order is that of readdir. The handle is closed before
// the recursion, so depth does not use up descriptors. A directory that cannot be opened is
// skipped silently.
void walk(const std::string& dir, std::vector<std::string>& files_out, const txt::Regex* exclude, const txt::Regex* include,
          std::string_view top, bool relative) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> subdirs;
    std::vector<std::string> files;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // The top ends with "/"; deeper directories do not.
        std::string full = dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
        // A link to a directory passes this test and is then dropped by is_link, so a link
        // pointing back up the tree cannot make the recursion endless.
        if (is_dir_following_links(full, e)) {
            // Links to directories are neither walked nor listed.
            if (!is_link(full)) subdirs.push_back(std::move(full));
        } else {
            files.push_back(std::move(full));
        }
    }
    ::closedir(d);
    for (auto& f : files) {
        // Both patterns see the full path, including the top, even when relative results are
        // wanted. Exclusion is tested first and wins over inclusion.
        if (exclude && txt::match(*exclude, f)) continue;
        if (include && !txt::match(*include, f)) continue;
        // The top ends with "/", so cutting its length leaves no leading separator: with top
        // "/srv/", "/srv/a/b" becomes "a/b".
        files_out.push_back(relative ? f.substr(top.size()) : std::move(f));
    }
    for (const auto& s : subdirs) walk(s, files_out, exclude, include, top, relative);
}

// Lexical normalisation of an absolute path: no ".", "..", doubled or trailing separators.
std::string normalize_abs(std::string_view p) {
    // Views into the argument, joined only at the end. "/a/./b//../c/" collects a and b, drops b
    // at "..", adds c and gives "/a/c". Links are not resolved, so ".." removes the preceding name
    // and not the parent of a link's target.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so the result cannot climb
            // above "/".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Exactly two leading separators keep their meaning on POSIX.
    std::string out = p.starts_with("//") && !p.starts_with("///") ? "//" : "/";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out;
}

// Doubles the buffer while the path does not fit. Other failures give none and leave the reason in
// errno, from which get_cwd words its error.
std::optional<std::string> current_dir() {
    std::string buf(4096, '\0');
    while (true) {
        // Going through c_str() cuts the string at the terminator; the buffer itself is padded
        // with null bytes.
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        if (errno != ERANGE) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// A directory is usable when a new file can be created and written in it.
bool usable_tmpdir(const std::string& dir) {
    // With the process id and the clock, the counter makes each probe name differ from the earlier
    // ones of this process.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        std::string name = dir + "/.zv-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
                           std::to_string(ts.tv_nsec);
        // O_EXCL makes the call fail on a name that is already there, so the probe cannot
        // overwrite or later delete a file it did not create. Only that failure is worth another
        // name; any other error means the directory is unusable.
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | OPEN_FLAGS, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool ok = ::write(fd, "blat", 4) == 4;
        // close stands first so that it runs even after a failed write; its own failure also
        // counts against the directory.
        ok = ::close(fd) == 0 && ok;
        ::unlink(name.c_str());
        return ok;
    }
    return false;
}

// Tries the environment variables, then the usual system directories, then the working directory,
// and returns the first that passes the probe. Unset and empty variables are skipped.
std::string find_tmpdir() {
    std::vector<std::string> candidates;
    for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
        const char* v = ::getenv(var);
        if (v && *v) candidates.emplace_back(v);
    }
    for (const char* d : {"/tmp", "/var/tmp", "/usr/tmp"}) candidates.emplace_back(d);
    auto cwd = current_dir();
    candidates.push_back(cwd ? *cwd : ".");
    for (const auto& c : candidates) {
        std::string dir;
        if (c.starts_with('/')) {
            dir = normalize_abs(c);
        } else if (cwd) {
            // A relative candidate is made absolute so that the result stays valid after a change
            // of directory. Without a known working directory it cannot be resolved and is passed
            // over.
            dir = normalize_abs(*cwd + "/" + c);
        } else {
            continue;
        }
        if (usable_tmpdir(dir)) return dir;
    }
    // No candidate passed the probe. A path is returned all the same, so the failure surfaces
    // where the directory is used.
    return "/tmp";
}

// Ends every line fed to the record parser.
constexpr char32_t EOL = 0xFFFFFFFF;

// EOL is not covered here; the state machine tests for it separately because it leads to a
// different next state.
bool is_line_end(char32_t c) { return c == '\n' || c == '\r'; }

// The one code point of a reader setting; a carried byte is none, since it cannot occur in
// the checked text.
bool one_code_point(std::string_view s, char32_t& cp) {
    const auto c = only_cp(s);
    if (!c || c->carried) return false;
    cp = c->cp;
    return true;
}

}  // namespace

// A record without cells is blank as well, since the loop then finds nothing against it.
bool is_blank_record(const std::vector<std::string>& record) {
    for (const auto& f : record)
        if (!lib::strip(f).empty()) return false;
    return true;
}

Result<std::string> read_file(const std::string& filename) {
    auto text = read_text(filename);
    if (!text) return text;
    return universal_newlines(*text);
}

Result<void> write_file(const std::string& filename, const Value& content, bool append) {
    if (filename.find('\0') != std::string::npos) return fail("Unknown error writing " + filename + ", or content is not a string");
    // The umask still narrows the 0666 for a new file; the mode of an existing file is left alone.
    int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | OPEN_FLAGS | (append ? O_APPEND : O_TRUNC), 0666);
    auto io_error = [&](int code) {
        return fail("I/O error \"" + std::string(std::strerror(code)) + "\" while writing " + filename);
    };
    if (fd < 0) return io_error(errno);
    // The file is created or emptied before the content is looked at, as a text stream would.
    if (!content.is_text() || !valid_utf8(content.as_text())) {
        ::close(fd);
        // By now a missing file exists, and without append an existing one has lost its old
        // content; with append the old content is kept.
        return fail("Unknown error writing " + filename + ", or content is not a string");
    }
    std::string_view data = content.as_text();
    // write may accept only part of the data, so the accepted bytes are cut from the front until
    // none are left.
    while (!data.empty()) {
        ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return io_error(e);
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    // Some file systems report a failed write only at close, so success is not returned before it.
    if (::close(fd) != 0) return io_error(errno);
    return {};
}

// unlink removes a symbolic link itself and leaves its target in place.
Result<void> rm_file(const std::string& filename) {
    if (filename.find('\0') != std::string::npos) return fail("Unknown error deleting " + filename);
    if (::unlink(filename.c_str()) != 0)
        return fail("OS error \"" + std::string(std::strerror(errno)) + "\" while deleting " + filename);
    return {};
}

// stat follows links, so a dangling link counts as missing. Directories count as existing. Without
// allow_empty, a file of size 0 is reported as missing too.
bool file_exists(const std::string& path, bool allow_empty) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return allow_empty || st.st_size != 0;
}

// Returns the first group of the first match. A file that cannot be read gives a failed Result,
// while a pattern that is not found, or has no group, raises. The group check comes after the
// search, so a groupless pattern that does not match raises LookupError.
Result<std::optional<std::string>> grep_file(const std::string& filename, const std::string& pattern) {
    auto text = read_file(filename);
    if (!text) return fail(text.error());
    auto m = txt::search(txt::compile(pattern), *text);
    if (!m) throw LookupError("pattern `" + pattern + "` not found in " + filename);
    if (m->groups() < 1) throw IndexError("pattern `" + pattern + "` has no group");
    return m->group(1);
}

std::vector<std::string> walk_directory(const std::string& path, const std::string& exclude_pattern,
                                        const std::string& include_pattern, bool relative) {
    std::optional<txt::Regex> exclude, include;
    // An empty pattern leaves the filter unset, and walk receives a null pointer for it, which
    // means no filtering.
    if (!exclude_pattern.empty()) exclude = txt::compile(exclude_pattern, txt::IGNORECASE);
    if (!include_pattern.empty()) include = txt::compile(include_pattern, txt::IGNORECASE);
    std::string top = path.ends_with('/') ? path : path + "/";
    std::vector<std::string> out;
    if (top.find('\0') != std::string::npos) return out;
    walk(top, out, exclude ? &*exclude : nullptr, include ? &*include : nullptr, top, relative);
    return out;
}

std::string get_cwd() {
    auto cwd = current_dir();
    if (!cwd) throw Error(std::string("cannot determine the working directory: ") + std::strerror(errno));
    return *cwd;
}

std::string get_tmpdir() {
    // Found once and kept for the life of the process: the probe writes a file each time, and
    // later changes to the environment variables have no effect.
    static std::optional<std::string> found;
    if (!found) found = detail::lookup_tmpdir();
    return *found;
}

// Unlike the parent directory, the private folder is checked again on each call.
Result<std::string> get_private_tmpdir() { return detail::private_tmpdir_in(get_tmpdir()); }

namespace detail {
std::string lookup_tmpdir() { return find_tmpdir(); }

#ifdef _WIN32
Result<std::string> private_tmpdir_in(const std::string& parent) { return parent; }
#else
namespace {
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "directory";
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISREG(mode)) return "file";
    return "special file";
}

// Describes what was found at the name, so the user can see which condition failed. The mask drops
// the file type and keeps the permission bits with setuid, setgid and sticky: a shared directory
// of mode 041777 is shown as 1777.
std::string refusal(const std::string& dir, const struct stat& st, uid_t uid) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "Cannot use the folder " + dir + " (" + kind_of(st.st_mode) + ", owner uid " + std::to_string(st.st_uid) +
           ", mode " + mode + "): it must be a directory that only uid " + std::to_string(uid) +
           " can write. Remove it and run again.";
}
}  // namespace

// Creates the folder or accepts one left by an earlier run, then judges what is really there. The
// effective uid is part of the name, so users sharing the parent each get their own folder.
Result<std::string> private_tmpdir_in(const std::string& parent) {
    const uid_t uid = ::geteuid();
    const std::string dir = parent + (parent.ends_with('/') ? "" : "/") + "zarnivelt-checkvane-" + std::to_string(uid);
    // mkdir never follows a link at the name; whatever was there first is judged below. The
    // umask could take the owner's own bits; the runs are single-threaded.
    const mode_t saved_umask = ::umask(077);
    const bool made = ::mkdir(dir.c_str(), 0700) == 0;
    // Taken before the next call so that the reason for a failed mkdir is not lost.
    const int mkdir_err = errno;
    ::umask(saved_umask);
    if (!made && mkdir_err != EEXIST) return fail("Cannot create the folder " + dir + ": " + std::strerror(mkdir_err));
    // The checks run on the opened descriptor, so type, owner and mode all describe one object
    // even if the name is changed meanwhile. O_NOFOLLOW and O_DIRECTORY refuse links and
    // non-directories at this point.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd) {
        const int open_err = errno;
        // When the open is refused, lstat can still describe the object, link included, for the
        // message. The plain open error is left for a name that cannot be examined either.
        if (::lstat(dir.c_str(), &st) == 0) return fail(refusal(dir, st, uid));
        return fail("Cannot open the folder " + dir + ": " + std::strerror(open_err));
    }
    if (::fstat(fd.get(), &st) != 0) return fail("Cannot open the folder " + dir + ": " + std::strerror(errno));
    // Only write access for group and others disqualifies a folder; read access does not. Mode
    // 0755 passes, while 0775 is refused because the group write bit remains after the mask.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return fail(refusal(dir, st, uid));
    return dir;
}
#endif
}  // namespace detail

std::string CsvReader::Fault::message(const std::string& filename) const {
    switch (kind) {
    case csv:
        return "CSV error in file " + filename + ", line " + std::to_string(line) + ": " + text;
    case io:
        return "I/O error \"" + text + "\" while opening or reading " + filename;
    case decode:
        break;
    }
    return unknown_read_error(filename) + ":\n" + text;
}

// None means every ending is translated to a line feed, empty means lines are cut at every ending
// but kept as they are, and the other three cut only at that exact sequence.
bool CsvReader::valid_newline(const std::optional<std::string>& newline) {
    return !newline || newline->empty() || *newline == "\n" || *newline == "\r" || *newline == "\r\n";
}

CsvReader::CsvReader(std::string_view text, char32_t delimiter, char32_t quotechar,
                     const std::optional<std::string>& newline)
    : data_(text), newline_(newline), delim_(delimiter), quote_(quotechar) {}

CsvReader::CsvReader(int fd, char32_t delimiter, char32_t quotechar, const std::optional<std::string>& newline)
    : fd_(fd), newline_(newline), delim_(delimiter), quote_(quotechar) {}

// Builds one record, reading further lines while a quoted cell is open. Returns false at the end
// of the input and a Fault on failure; `record` is replaced only on success. A blank line gives
// true with a record of no cells.
std::expected<bool, CsvReader::Fault> CsvReader::next(std::vector<std::string>& record) {
    try {
        do {
            if (!next_line()) {
                // At the end of the input an open quoted cell still makes a record.
                if (field_len_ == 0 && state_ != State::in_quoted_field) return false;
                // For the last line a,"b the quote is never closed, and the record still comes out
                // as a and b.
                save_field();
                state_ = State::start_record;
                break;
            }
            // Counts lines as the newline mode cuts them, not records, so a fault inside a
            // multi-line cell names the line it occurred on.
            ++line_num_;
            // The whole line is checked first, so a bad byte wins over a CSV error before it.
            for (std::size_t i = 0; i < line_.size();) {
                const CodePoint c = next_cp(line_, i);
                if (c.carried) {
                    char hex[3];
                    // The cast keeps a byte above 0x7f from being sign-extended, so two hex digits
                    // and the terminator fit the buffer.
                    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(line_[i]));
                    throw Stop{Fault{Fault::decode,
                                     std::string("'utf-8' codec can't decode byte 0x") + hex + " in line " +
                                         std::to_string(line_num_) + ": invalid utf-8",
                                     line_num_}};
                }
                i += c.len;
            }
            std::string_view line(line_);
            for (std::size_t i = 0; i < line.size();) {
                const CodePoint c = next_cp(line, i);
                feed(c.cp, line.substr(i, c.len));
                i += c.len;
            }
            // Sent even when the line had its own ending, because a last line may have none. For
            // "a\n" the line feed saves the cell and EOL completes the record; for a bare "a" EOL
            // does both.
            feed(EOL, {});
        } while (state_ != State::start_record);
    } catch (Stop& stop) {
        return std::unexpected(std::move(stop.fault));
    }
    // Hands the cells over and leaves the list empty for the next record.
    record = std::exchange(fields_, {});
    return true;
}

// The next line of the input as the newline mode cuts and translates it; false at the end.
bool CsvReader::next_line() {
    line_.clear();
    for (;;) {
        // A last line without an ending is still returned; the call after it finds nothing and
        // reports the end.
        if (pos_ >= data_.size() && !fill()) return !line_.empty();
        char c = data_[pos_++];
        if (!newline_) {
            if (c == '\r') {
                // The carriage return may be the last byte of a block. Without the refill, a line
                // feed at the start of the next block would count as a second line.
                if (pos_ >= data_.size()) fill();
                if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
                line_ += '\n';
                return true;
            }
            line_ += c;
            if (c == '\n') return true;
        } else if (newline_->empty()) {
            line_ += c;
            if (c == '\n') return true;
            if (c == '\r') {
                if (pos_ >= data_.size()) fill();
                if (pos_ < data_.size() && data_[pos_] == '\n') line_ += data_[pos_++];
                return true;
            }
        } else {
            line_ += c;
            // Other line endings stay inside the line. With "\r\n" set, the text "a\nb\r\n" is one
            // line, and feed() then refuses the b that follows the line feed outside quotes.
            if (line_.ends_with(*newline_)) return true;
        }
    }
}

// The next block of a descriptor; false at the end of the input.
bool CsvReader::fill() {
    // A negative descriptor means that nothing can be added, so the bytes already held are the
    // whole input.
    if (fd_ < 0) return false;
    // The previous read shrank the block to what it received, so it is grown again. The old bytes
    // are overwritten, which is why callers refill only once pos_ has reached the end of data_.
    block_.resize(65536);
    for (;;) {
        ssize_t got = ::read(fd_, block_.data(), block_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Stop{Fault{Fault::io, std::strerror(errno), line_num_}};
        block_.resize(static_cast<std::size_t>(got));
        data_ = block_;
        pos_ = 0;
        return got > 0;
    }
}

// One code point, or EOL at the end of each line; its UTF-8 bytes come along.
void CsvReader::feed(char32_t c, std::string_view bytes) {
    // Every path that completes a cell calls save_field, and only end_record and the blank line
    // cases leave the record. State is kept between calls, which lets a quoted cell run across
    // lines.
    switch (state_) {
    case State::start_record:
        if (c == EOL) break;  // blank line: a record without cells
        if (is_line_end(c)) {
            state_ = State::eat_crnl;
            break;
        }
        // The first character of a record is also the first of a cell, so it is handled by the
        // next case at once.
        state_ = State::start_field;
        [[fallthrough]];
    case State::start_field:
        if (is_line_end(c) || c == EOL) {
            // A delimiter right before the line end leaves an empty last cell: "a," gives two
            // cells.
            save_field();
            end_record(c);
        } else if (c == quote_) {
            state_ = State::in_quoted_field;
        } else if (c == delim_) {
            save_field();
        } else {
            // A quote opens a quoted cell only as its first character; after this switch to
            // in_field it is ordinary text, so a"b is kept as written.
            add(bytes);
            state_ = State::in_field;
        }
        break;
    case State::in_field:
        if (is_line_end(c) || c == EOL) {
            save_field();
            end_record(c);
        } else if (c == delim_) {
            save_field();
            state_ = State::start_field;
        } else {
            add(bytes);
        }
        break;
    case State::in_quoted_field:
        // EOL adds nothing and ends nothing here. The real line ending arrived before it as a
        // normal character and was stored by the last branch, so the cell continues on the next
        // line.
        if (c == EOL) {
        } else if (c == quote_) {
            state_ = State::quote_in_quoted_field;
        } else {
            add(bytes);
        }
        break;
    case State::quote_in_quoted_field:
        // A doubled quote stands for one quote character: "a""b" yields a"b.
        if (c == quote_) {
            add(bytes);
            state_ = State::in_quoted_field;
        } else if (c == delim_) {
            save_field();
            state_ = State::start_field;
        } else if (is_line_end(c) || c == EOL) {
            save_field();
            end_record(c);
        } else {
            // Text after a closing quote is appended and the cell goes on unquoted, so "a"b yields
            // ab.
            add(bytes);
            state_ = State::in_field;
        }
        break;
    case State::eat_crnl:
        if (is_line_end(c)) {
        } else if (c == EOL) {
            state_ = State::start_record;
        } else {
            // The record already ended at a line end, yet the same line holds more text. This
            // happens when the newline mode does not cut at that character.
            throw Stop{Fault{Fault::csv,
                             "new-line character seen in unquoted field - do you need to open the file in "
                             "universal-newline mode?",
                             line_num_}};
        }
        break;
    }
}

// The limit counts code points, not bytes, and is tested before appending, so a cell of exactly
// FIELD_LIMIT code points is accepted.
void CsvReader::add(std::string_view bytes) {
    if (field_len_ >= FIELD_LIMIT)
        throw Stop{Fault{Fault::csv, "field larger than field limit (" + std::to_string(FIELD_LIMIT) + ")", line_num_}};
    field_.append(bytes);
    ++field_len_;
}

void CsvReader::save_field() {
    fields_.push_back(std::exchange(field_, {}));
    // Must be reset together with the text: next() uses the length to decide whether an unfinished
    // cell is left at the end of the input.
    field_len_ = 0;
}

// After a real line ending the EOL of the same line is still to come, and eat_crnl waits for it;
// after EOL the record is complete.
void CsvReader::end_record(char32_t c) { state_ = c == EOL ? State::start_record : State::eat_crnl; }

// Without as_dict each record becomes a List; with it the first record supplies the keys and each
// later one becomes a Map. The settings are checked after the read, so a read error is reported
// before a bad delimiter.
Result<List> read_csv(const std::string& filename, std::string_view delimiter, std::string_view quotechar,
                      const std::optional<std::string>& newline, bool as_dict, bool skip_empty_rows) {
    // The whole file is read and checked first: a bad byte anywhere wins over a CSV error.
    auto data = read_text(filename);
    if (!data) return fail(data.error());
    char32_t delim, quote;
    if (!CsvReader::valid_newline(newline) || !one_code_point(delimiter, delim) || !one_code_point(quotechar, quote))
        return fail(unknown_read_error(filename));

    CsvReader reader(*data, delim, quote, newline);
    List out;
    std::optional<std::vector<std::string>> names;
    auto done = reader.read_all(filename, [&](std::vector<std::string>& rec) {
        // Stands before the blank checks, so the first record becomes the header even when it is
        // blank.
        if (as_dict && !names) {
            names = std::move(rec);
            return;
        }
        // Dictionary rows skip lines without cells whatever skip_empty_rows says. That flag also
        // drops records whose cells hold only white space.
        if (as_dict && rec.empty()) return;
        if (skip_empty_rows && is_blank_record(rec)) return;
        if (!as_dict) {
            List row;
            for (auto& cell : rec) row.emplace_back(std::move(cell));
            out.emplace_back(std::move(row));
            return;
        }
        Value row = Map{};
        // With header a,b the record 1 gives a the text 1 and b an empty Value, while 1,2,3 fills
        // both and puts a List with 3 under the empty key.
        for (std::size_t k = 0; k < names->size(); ++k)
            row.set((*names)[k], k < rec.size() ? Value(std::move(rec[k])) : Value());
        if (rec.size() > names->size()) {
            List rest;
            for (std::size_t k = names->size(); k < rec.size(); ++k) rest.emplace_back(std::move(rec[k]));
            row.set("", std::move(rest));
        }
        out.push_back(std::move(row));
    });
    if (!done) return fail(done.error());
    return out;
}

// Collects name and value pairs in file order. Blank lines, lines starting with "#" after
// stripping and lines without the delimiter are skipped.
Result<EnvMap> read_env(const std::string& filename, std::string_view delimiter) {
    auto text = read_file(filename);
    if (!text) return fail(text.error());
    // An empty delimiter would be found at position 0 of every line, so no name could be split
    // off.
    if (delimiter.empty()) return fail(unknown_read_error(filename));
    EnvMap vars;
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = lib::strip(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto d1 = line.find(delimiter);
        std::string_view first = line.substr(0, d1);
        if (first.starts_with('#') || d1 == std::string_view::npos) continue;
        std::string name(first);
        std::string_view after = line.substr(d1 + delimiter.size());
        // Only the text up to the next delimiter is taken: with "=", the line A=b=c gives A the
        // value b.
        std::string value(after.substr(0, after.find(delimiter)));
        for (auto p = name.find("export "); p != std::string::npos; p = name.find("export ", p))
            name.erase(p, 7);
        // Quotes are removed wherever they stand in the value, not just at its ends.
        std::erase_if(value, [](char c) { return c == '\'' || c == '"'; });
        bool replaced = false;
        for (auto& [n, v] : vars)
            if (n == name) {
                // A repeated name takes the later value but keeps its first position.
                v = value;
                replaced = true;
                break;
            }
        if (!replaced) vars.emplace_back(std::move(name), std::move(value));
    }
    return vars;
}

#ifndef _WIN32
// Block devices and mounts are Linux's.
std::string udevadm(const std::string& device, std::string_view _property, const BlockRoots& roots) {
    // Returns the text after the first "=" of the wanted property. A command that could not be run
    // and a property that is not listed both give an empty string, so callers cannot tell them
    // apart. A line without "=" raises only if it comes before the property.
    std::vector<std::string> words{roots.udevadm, "info", "--query=property", "--name=" + device};
    auto res = shell::exec_words(words, roots.udevadm + " info --query=property --name=" + device);
    if (!res) return {};
    std::string_view rest = lib::strip(res->out);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            throw ValueError("udevadm output line without \"=\": " + std::string(line));
        if (line.substr(0, eq) == _property) return std::string(line.substr(eq + 1));
    }
    return {};
}

// Maps a block device to its device-mapper path: "/dev/dm-0" is reduced to "dm-0", and the name in
// its dm/name file is appended to roots.dev_mapper. The result is empty when that file is missing
// or empty, or when the path is not a symbolic link.
std::string bd2dmd(const std::string& device, const BlockRoots& roots) {
    auto slash = device.rfind('/');
    std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
    auto content = read_file(roots.sys_class_block + name + "/dm/name");
    if (!content || content->empty()) return {};
    std::string path = roots.dev_mapper + std::string(lib::strip(*content));
    return is_link(path) ? path : std::string();
}

// Returns one record per block device, in the order of the mounts file; an unreadable mounts file
// gives an empty list.
std::vector<DiskRecord> get_real_disks(const BlockRoots& roots) {
    std::vector<DiskRecord> disks;
    auto mounts = read_file(roots.mounts);
    if (!mounts) return disks;
    std::string_view rest(*mounts);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Only sources below /dev/ are kept, which leaves out virtual file systems such as proc
        // and tmpfs.
        if (!line.starts_with("/dev/")) continue;
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) throw IndexError("mounts line without a mount point: " + std::string(line));
        std::string device(line.substr(0, blank));
        std::string_view after = line.substr(blank + 1);
        std::string mp(after.substr(0, after.find(' ')));
        std::string bd, dmd;
        // The mounts file shows one of the two names, so udevadm is asked for the other: the
        // kernel's device name for a mapper path, or the mapper name otherwise. A device without a
        // mapper name keeps dmd empty.
        if (device.starts_with("/dev/mapper/")) {
            dmd = device;
            bd = udevadm(device, "DEVNAME", roots);
        } else {
            bd = device;
            std::string dm_name = udevadm(device, "DM_NAME", roots);
            if (!dm_name.empty()) dmd = "/dev/mapper/" + dm_name;
        }
        bool merged = false;
        for (auto& d : disks)
            if (d.bd == bd) {
                // A device mounted twice stays one record with its mount points joined by a blank,
                // such as "/ /srv".
                d.mp += " " + mp;
                merged = true;
                break;
            }
        if (!merged) disks.push_back(DiskRecord{bd, dmd, mp});
    }
    return disks;
}
#endif

}  // namespace lib::disk
