#include "lib/ini.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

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
    std::string raw = {};  // the lines joined, not yet interpolated
};

struct RawSection {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> index = {};  // key -> position in entries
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
    std::unordered_set<std::string> section_names_;

    std::string where(std::size_t lineno) const {
        return "Error in `" + filename_ + "`, line " + std::to_string(lineno) + ": ";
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
                    if (!section_names_.insert(*header).second)
                        return fail(where(lineno) + "section '" + *header + "' given twice");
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
            if (!cur->index.emplace(key, cur->entries.size()).second)
                return fail(where(lineno) + "key '" + key + "' given twice in section '" + cur->name + "'");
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

    static std::string joined(const Entry& e) {
        std::string out;
        for (std::size_t i = 0; i < e.lines.size(); ++i) {
            if (i) out += '\n';
            out += e.lines[i];
        }
        return rstrip(out);
    }

    // What a DEFAULT key reads as in every section that sets none of the keys its references
    // reach; per_section when some section does (or the plan was cut off), so it is read in
    // each section. A per_section value holds a reference, so reading it counts at least its
    // five bytes: sections times DEFAULT keys stays within the bound.
    struct Plan {
        bool per_section = false;
        std::string value;
        std::optional<std::string> error;
        std::size_t count = 0;  // text its references bring in, up to the error if any
    };

    // Keys that some section sets.
    std::unordered_set<std::string> set_in_sections_;
    // While planning, references are looked up in DEFAULT alone and counted apart.
    bool planning_ = false;
    bool depends_ = false;   // the plan met a key that some section sets
    bool plan_cut_ = false;  // the plans together brought in more than the bound: once over, any
                             // plan that brings in anything, even an empty value, is cut off
    std::size_t planned_ = 0;

    std::vector<Plan> plan_defaults() {
        std::vector<Plan> plans(defaults_.entries.size());
        planning_ = true;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            Plan& plan = plans[i];
            const std::size_t before = planned_;
            depends_ = plan_cut_ = false;
            auto r = expand(nullptr, defaults_.entries[i].raw, 1, plan.value);
            plan.count = planned_ - before;
            if (depends_ || plan_cut_) {
                plan = {true, {}, {}, 0};
            } else if (!r) {
                plan.error = r.error();
                plan.value.clear();
            }
        }
        planning_ = false;
        return plans;
    }

    std::unexpected<std::string> fail_at(const Entry& e, const RawSection& s, const std::string& what) const {
        return fail(where(e.lineno) + "key '" + e.key + "' in section '" + s.name + "': " + what);
    }

    Result<std::string> read_value(const Entry& e, const RawSection& s) {
        std::string value;
        if (auto r = expand(&s, e.raw, 1, value); !r) return fail_at(e, s, r.error());
        return value;
    }

    // Values are read in each section's key order, so the first error is the one reported, but
    // only what differs between sections is read there; the rest is looked up in the plans.
    Result<Config> interpolate_all() {
        for (auto& e : defaults_.entries) {
            e.raw = joined(e);
            e.lines = {};
        }
        for (auto& s : sections_)
            for (auto& e : s.entries) {
                e.raw = joined(e);
                e.lines = {};
                set_in_sections_.insert(e.key);
            }
        const std::vector<Plan> plans = plan_defaults();
        Config config;
        std::vector<std::size_t> per_section, counted, failing;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            const Plan& plan = plans[i];
            if (plan.per_section)
                per_section.push_back(i);
            else if (plan.error)
                failing.push_back(i);
            else if (plan.count > 0)
                counted.push_back(i);
            config.defaults.push_back({defaults_.entries[i].key, plan.value});
            config.default_index.emplace(defaults_.entries[i].key, i);
        }
        for (RawSection& s : sections_) {
            Section out{s.name, {}, {}, {}};
            for (const Entry& e : s.entries) out.own.emplace_back(e.key, std::string());
            // the DEFAULT positions this section reads itself or must count
            std::vector<std::size_t> at = per_section;
            at.insert(at.end(), counted.begin(), counted.end());
            for (const Entry& e : s.entries)
                if (auto d = defaults_.index.find(e.key); d != defaults_.index.end()) at.push_back(d->second);
            for (std::size_t i : failing)
                if (!s.index.contains(defaults_.entries[i].key)) {
                    at.push_back(i);  // the first one decides
                    break;
                }
            std::sort(at.begin(), at.end());
            at.erase(std::unique(at.begin(), at.end()), at.end());
            for (std::size_t i : at) {
                const Entry& d = defaults_.entries[i];
                if (auto own = s.index.find(d.key); own != s.index.end()) {
                    auto v = read_value(s.entries[own->second], s);
                    if (!v) return fail(v.error());
                    out.own[own->second].second = std::move(*v);
                } else if (plans[i].per_section) {
                    // a copy of its own for this section: counted as written
                    if (auto r = bring_in(d.raw.size()); !r) return fail_at(d, s, r.error());
                    auto v = read_value(d, s);
                    if (!v) return fail(v.error());
                    out.read_defaults.emplace_back(i, std::move(*v));
                } else {
                    if (auto r = bring_in(plans[i].count); !r) return fail_at(d, s, r.error());
                    if (plans[i].error) return fail_at(d, s, *plans[i].error);
                }
            }
            for (std::size_t n = 0; n < s.entries.size(); ++n) {
                if (defaults_.index.contains(s.entries[n].key)) continue;
                auto v = read_value(s.entries[n], s);
                if (!v) return fail(v.error());
                out.own[n].second = std::move(*v);
            }
            // nothing reads the raw section again
            out.own_index = std::move(s.index);
            s.entries = {};
            config.sections.push_back(std::move(out));
        }
        return config;
    }

    // Text that references brought into the values read so far, all sections together.
    std::size_t brought_in_ = 0;

    // Counts a referenced value against the bound before it is read.
    Result<void> bring_in(std::size_t size) {
        std::size_t& total = planning_ ? planned_ : brought_in_;
        total += size;
        if (total > MAX_INTERPOLATED_SIZE) {
            if (planning_) plan_cut_ = true;
            return fail("references that expand to more than " + std::to_string(MAX_INTERPOLATED_SIZE >> 20) +
                        " MiB (all values of the file together)");
        }
        return {};
    }

    // The raw value `name` names in section `s` (DEFAULT's alone while planning).
    const std::string* lookup(const RawSection* s, const std::string& name) const {
        if (s)
            if (auto it = s->index.find(name); it != s->index.end()) return &s->entries[it->second].raw;
        if (auto it = defaults_.index.find(name); it != defaults_.index.end())
            return &defaults_.entries[it->second].raw;
        return nullptr;
    }

    // Depth first, so a reference cycle meets the depth limit after a few steps.
    Result<void> expand(const RawSection* s, std::string_view rest, int depth, std::string& out) {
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
                if (planning_ && set_in_sections_.contains(name)) {
                    depends_ = true;
                    return fail("");
                }
                const std::string* ref = lookup(s, name);
                if (!ref) return fail("a reference to a key that does not exist");
                if (auto r = bring_in(ref->size()); !r) return r;
                if (ref->find('%') != std::string::npos) {
                    if (auto r = expand(s, *ref, depth + 1, out); !r) return r;
                } else {
                    out += *ref;
                }
            } else {
                return fail("a '%' that is followed by neither '%' nor '('");
            }
        }
        return {};
    }
};

const std::string& default_value(const Config& c, const Section& s, std::size_t i) {
    const auto& own = s.read_defaults;
    auto it = std::lower_bound(own.begin(), own.end(), i, [](const auto& p, std::size_t n) { return p.first < n; });
    if (it != own.end() && it->first == i) return it->second;
    return c.defaults[i].value;
}

}  // namespace

const std::string* Config::get(const Section& section, const std::string& key) const {
    if (auto it = section.own_index.find(key); it != section.own_index.end()) return &section.own[it->second].second;
    if (auto it = default_index.find(key); it != default_index.end()) return &default_value(*this, section, it->second);
    return nullptr;
}

void Config::for_each(const Section& section,
                      const std::function<void(const std::string&, const std::string&)>& f) const {
    for (const auto& d : defaults) f(d.key, *get(section, d.key));
    for (const auto& [key, value] : section.own)
        if (!default_index.contains(key)) f(key, value);
}

const std::string* Config::first(const std::function<bool(const std::string&)>& match) const {
    // DEFAULT keys come first in every section, so a match among them is one of the first section
    for (const auto& d : defaults)
        if (match(d.key)) return sections.empty() ? nullptr : get(sections.front(), d.key);
    for (const auto& s : sections)
        for (const auto& [key, value] : s.own)
            if (match(key)) return &value;
    return nullptr;
}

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
