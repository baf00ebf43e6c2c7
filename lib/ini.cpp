#include "lib/ini.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "lib/codec.hpp"
#include "lib/unicode.hpp"
#include "lib/value.hpp"

namespace lib::ini {

namespace {

constexpr std::string_view DEFAULT_SECTION = "DEFAULT";

struct Entry {
    std::string key;
    std::vector<std::string> lines;
    std::size_t lineno;
};

struct RawSection {
    std::string name;
    std::vector<Entry> entries;
};

std::string rstrip(std::string_view s) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const CodePoint c = next_cp(s, i);
        i += c.len;
        if (!is_space_cp(c.cp)) end = i;
    }
    return std::string(s.substr(0, end));
}

// Code points of white space before the first other one (all of them for a blank line).
std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size();) {
        const CodePoint c = next_cp(line, i);
        if (!is_space_cp(c.cp)) break;
        i += c.len;
        ++n;
    }
    return n;
}

void check_utf8(std::string_view text, std::string_view filename) {
    std::size_t lineno = 1;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = next_cp(text, i);
        if (c.carried)
            throw txt::UnicodeDecodeError("Error in `" + std::string(filename) + "`, line " + std::to_string(lineno) +
                                          ": the text is not valid UTF-8");
        if (text[i] == '\n') ++lineno;
        i += c.len;
    }
}

// Lines as a text file yields them: split at "\n", "\r\n" and "\r", ends removed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class Reader {
public:
    explicit Reader(std::string_view filename) : filename_(filename) {}

    Result<Config> run(std::string_view text) {
        if (auto r = read(text); !r) return fail(r.error());
        return interpolate_all();
    }

private:
    std::string filename_;
    RawSection defaults_{std::string(DEFAULT_SECTION), {}};
    std::vector<RawSection> sections_;

    std::string where(std::size_t lineno) const {
        return "Error in `" + filename_ + "`, line " + std::to_string(lineno) + ": ";
    }

    static Entry* find(RawSection& s, std::string_view key) {
        for (auto& e : s.entries)
            if (e.key == key) return &e;
        return nullptr;
    }

    Result<void> read(std::string_view text) {
        RawSection* cur = nullptr;
        Entry* opt = nullptr;  // the key that continuation lines extend; none for an empty key
        std::size_t indent_level = 0;
        std::optional<std::string> first_bad;  // reported once the whole file has been read

        auto lines = split_lines(text);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::size_t lineno = n + 1;
            const std::string_view line = lines[n];
            const std::string_view value = lib::strip(line);
            const bool comment = value.starts_with('#') || value.starts_with(';');
            if (comment) continue;
            if (value.empty()) {
                // a blank line inside a continued value stays in it (trailing ones are cut)
                if (cur && opt) opt->lines.emplace_back();
                continue;
            }
            const std::size_t indent = indent_of(line);
            if (cur && opt && indent > indent_level) {
                opt->lines.emplace_back(value);
                continue;
            }
            indent_level = indent;
            if (auto header = section_header(value)) {
                if (*header == DEFAULT_SECTION) {
                    cur = &defaults_;
                } else {
                    for (const auto& s : sections_)
                        if (s.name == *header) return fail(where(lineno) + "section '" + *header + "' given twice");
                    sections_.push_back({*header, {}});
                    cur = &sections_.back();
                }
                opt = nullptr;
                continue;
            }
            const std::size_t sep = value.find_first_of("=:");
            if (!cur) {
                std::string what = "no section header before this line";
                if (sep != std::string_view::npos && sep > 0)
                    what = "key '" + lib::lower(rstrip(value.substr(0, sep))) + "' before the first section header";
                return fail(where(lineno) + what);
            }
            if (sep == std::string_view::npos) {
                if (!first_bad) first_bad = where(lineno) + "neither a section header, a key line nor a comment";
                continue;
            }
            std::string key = lib::lower(rstrip(value.substr(0, sep)));
            if (key.empty() && !first_bad) first_bad = where(lineno) + "a key line without a key";
            if (find(*cur, key)) return fail(where(lineno) + "key '" + key + "' given twice in section '" + cur->name + "'");
            cur->entries.push_back({key, {std::string(lib::strip(value.substr(sep + 1)))}, lineno});
            opt = key.empty() ? nullptr : &cur->entries.back();
        }
        if (first_bad) return fail(*first_bad);
        return {};
    }

    // "[name]" at the start of the line, up to its last "]".
    static std::optional<std::string> section_header(std::string_view value) {
        if (!value.starts_with('[')) return std::nullopt;
        const std::size_t close = value.rfind(']');
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        return std::string(value.substr(1, close - 1));
    }

    struct Item {
        const Entry* entry;
        std::string value;  // joined, not yet interpolated
    };

    static std::string joined(const Entry& e) {
        std::string out;
        for (std::size_t i = 0; i < e.lines.size(); ++i) {
            if (i) out += '\n';
            out += e.lines[i];
        }
        return rstrip(out);
    }

    Result<Config> interpolate_all() {
        Config config;
        for (const RawSection& s : sections_) {
            std::vector<Item> items;
            for (const Entry& e : defaults_.entries) items.push_back({&e, joined(e)});
            for (const Entry& e : s.entries) {
                bool replaced = false;
                for (auto& it : items)
                    if (it.entry->key == e.key) {
                        it = {&e, joined(e)};
                        replaced = true;
                    }
                if (!replaced) items.push_back({&e, joined(e)});
            }
            Section out{s.name, {}};
            for (const Item& it : items) {
                std::string value;
                if (auto r = expand(items, it.value, 1, value); !r)
                    return fail(where(it.entry->lineno) + "key '" + it.entry->key + "' in section '" + s.name +
                                "': " + r.error());
                out.items.emplace_back(it.entry->key, std::move(value));
            }
            config.sections.push_back(std::move(out));
        }
        return config;
    }

    // Text that references brought into the values read so far, all sections together.
    std::size_t brought_in_ = 0;

    // Counts a referenced value against the bound before it is read.
    Result<void> bring_in(std::size_t size) {
        brought_in_ += size;
        if (brought_in_ > MAX_INTERPOLATED_SIZE)
            return fail("references that expand to more than " + std::to_string(MAX_INTERPOLATED_SIZE >> 20) +
                        " MiB (all values of the file together)");
        return {};
    }

    // Depth first, so a reference cycle meets the depth limit after a few steps.
    Result<void> expand(const std::vector<Item>& items, std::string_view rest, int depth, std::string& out) {
        if (depth > MAX_INTERPOLATION_DEPTH)
            return fail("references nested deeper than " + std::to_string(MAX_INTERPOLATION_DEPTH) +
                        " levels (a reference cycle?)");
        while (!rest.empty()) {
            const std::size_t p = rest.find('%');
            if (p == std::string_view::npos) {
                out += rest;
                return {};
            }
            out += rest.substr(0, p);
            rest.remove_prefix(p);
            if (rest.starts_with("%%")) {
                out += '%';
                rest.remove_prefix(2);
            } else if (rest.starts_with("%(")) {
                const std::size_t close = rest.find(')', 2);
                if (close == std::string_view::npos || close == 2 || rest.substr(close + 1, 1) != "s")
                    return fail("a '%(' that is not a reference of the form %(name)s");
                const std::string name = lib::lower(rest.substr(2, close - 2));
                rest.remove_prefix(close + 2);
                const Item* ref = nullptr;
                for (const auto& it : items)
                    if (it.entry->key == name) ref = &it;
                if (!ref) return fail("a reference to a key that does not exist");
                if (auto r = bring_in(ref->value.size()); !r) return r;
                if (ref->value.find('%') != std::string::npos) {
                    if (auto r = expand(items, ref->value, depth + 1, out); !r) return r;
                } else {
                    out += ref->value;
                }
            } else {
                return fail("a '%' that is followed by neither '%' nor '('");
            }
        }
        return {};
    }
};

}  // namespace

Result<Config> parse(std::string_view text, std::string_view filename) {
    check_utf8(text, filename);
    return Reader(filename).run(text);
}

std::optional<Result<Config>> read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;  // EISDIR for a directory
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return parse(text, path);
}

}  // namespace lib::ini
