#include "lib/frame.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/args.hpp"
#include "lib/base.hpp"
#include "lib/unicode.hpp"

namespace lib::frame {

#ifdef _WIN32

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

const std::string& prog_name() {
    static const std::string name = [] {
        std::wstring buf(32768, L'\0');
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        std::string path = n > 0 && n < buf.size() ? to_utf8({buf.data(), n}) : std::string("check");
        auto slash = path.find_last_of("\\/");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }();
    return name;
}

#else

const std::string& prog_name() {
    static const std::string name = [] {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("check");
        auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }();
    return name;
}

#endif

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string format_help(const std::string& help, const std::string& default_text) {
    std::string out;
    for (size_t i = 0; i < help.size(); ++i) {
        if (help.compare(i, 11, "%(default)s") == 0) {
            out += default_text;
            i += 10;
        } else if (help.compare(i, 8, "%(prog)s") == 0) {
            out += prog_name();
            i += 7;
        } else if (help.compare(i, 2, "%%") == 0) {
            out += '%';
            i += 1;
        } else {
            out += help[i];
        }
    }
    const std::string_view text = strip(out);
    std::string collapsed;
    collapsed.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        collapsed.append(text, i, end - i);
        if (end == text.size()) break;
        collapsed += ' ';
        i = end;
        while (i < text.size() && is_blank(text[i])) ++i;
    }
    return collapsed;
}

namespace {

// "--no-proxy" -> "NO_PROXY": the destination name argparse would give.
std::string dest_of(const std::string& names) {
    std::string best;
    size_t start = 0;
    while (start <= names.size()) {
        auto comma = names.find(',', start);
        std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.rfind("--", 0) == 0 || best.empty()) best = name;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    while (!best.empty() && best[0] == '-') best.erase(0, 1);
    for (auto& c : best) c = c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return best;
}

std::string long_name(const std::string& names) {
    size_t start = 0, pos;
    std::string first;
    while (true) {
        pos = names.find(',', start);
        std::string name = names.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (first.empty()) first = name;
        if (name.rfind("--", 0) == 0) return name;
        if (pos == std::string::npos) return first;
        start = pos + 1;
    }
}

[[noreturn]] void usage_error(const std::string& message) {
    base::write_err("usage: " + prog_name() + " [OPTIONS]\n" + prog_name() + ": error: " + message + "\n");
    throw ExitRequest{STATE_UNKNOWN};
}

// Passwords and secrets are never repeated in a usage error.
bool is_secret(const std::string& dest) {
    return dest.find("PASSWORD") != std::string::npos || dest.find("SECRET") != std::string::npos;
}

// What a usage error shows of a stray word. Any of them may be a secret that lost its option
// ("--password= S3cr3tPw", a misspelt name, words after "--"), so only option names are kept:
// a long word up to "=", the first two characters of a short one, nothing of any other word.
std::string shown_stray(std::string_view word) {
    if (word.substr(0, 2) == "--") return std::string(word.substr(0, word.find('=')));
    if (word.substr(0, 1) == "-")
        return word.size() <= 2 ? std::string(word) : std::string(word.substr(0, 2)) + "********";
    return "********";
}

// Whether a common option parser reads `word` as an option rather than as a value: "-" and more,
// no blank, and no negative number (nor a range or threshold that starts with one, "-10:-5").
bool looks_like_option(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word.find(' ') != std::string_view::npos) return false;
    if (is_ascii_digit(word[1])) return false;
    return !(word[1] == '.' && word.size() > 2 && is_ascii_digit(word[2]));
}

// Columns of the terminal the help goes to, as common option parsers find them.
size_t terminal_columns() {
    if (const char* env = std::getenv("COLUMNS"); env && *env) {
        size_t n = 0;
        const char* c = env;
        for (; is_ascii_digit(*c); ++c) n = std::min<size_t>(n * 10 + static_cast<size_t>(*c - '0'), 1000000);
        if (!*c && n > 0) return n;
    }
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int n = info.srWindow.Right - info.srWindow.Left + 1;
        if (n > 0) return static_cast<size_t>(n);
    }
#else
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    return 80;
}

// Greedy fill of the words of `text` into lines of at most `first` code points for the first line
// and `rest` for the others; a word longer than its line stands alone there, unbroken.
std::vector<std::string> fill(std::string_view text, size_t first, size_t rest) {
    std::vector<std::string> lines;
    std::string line;
    size_t used = 0;
    size_t i = 0;
    while (true) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i == text.size()) break;
        size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        const size_t n = cp_count(word);
        if (!line.empty() && used + 1 + n > (lines.empty() ? first : rest)) {
            lines.push_back(std::move(line));
            line.clear();
            used = 0;
        }
        if (!line.empty()) {
            line += ' ';
            ++used;
        }
        line += word;
        used += n;
        i = end;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// Each line of `text` a paragraph of its own, filled to `width`, its later lines indented by
// `hang` blanks.
std::string reflow(std::string_view text, size_t width, size_t hang) {
    std::string out;
    const size_t rest = width > hang ? width - hang : 1;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::vector<std::string> lines = fill(text.substr(0, nl), width, rest);
        for (size_t i = 0; i < lines.size(); ++i) out += std::string(i ? hang : 0, ' ') + lines[i] + '\n';
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The fixed choices of the options that have them.
using ChoiceList = std::vector<std::pair<const CLI::Option*, std::vector<std::string>>>;

}  // namespace

struct Parser::Impl {
    CLI::App app;
    std::string version_text;
    ChoiceList choices;
};

namespace {

// The help laid out for a terminal `width` columns wide: description and usage filled, option
// help hanging under its column, fixed choices shown as the value placeholder.
class WrappingFormatter : public CLI::Formatter {
public:
    WrappingFormatter(size_t width, const ChoiceList& choices) : width_(width), choices_(choices) {
        // leave the help a sensible share of narrow lines
        column_width(std::min<size_t>(get_column_width(), width > 24 ? width - 20 : 4));
    }

    std::string make_description(const CLI::App* app) const override {
        return reflow(CLI::Formatter::make_description(app), width_, 0);
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        const std::string lead = get_label("Usage") + ": ";
        return reflow(CLI::Formatter::make_usage(app, std::move(name)), width_, lead.size());
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        for (auto& [o, list] : choices_) {
            if (o != opt) continue;
            std::string out = " {";
            for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
            out += '}';
            if (opt->get_required()) out += " " + get_label("REQUIRED");
            return out;
        }
        return CLI::Formatter::make_option_opts(opt);
    }

    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        // names and placeholder indented by 2, a placeholder that does not fit hanging by 6; the
        // help starts in its column beside them, or below when they reach it
        const size_t col = get_column_width();
        const std::string head = make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::vector<std::string> names = fill(head, width_ > 2 ? width_ - 2 : 1, width_ > 6 ? width_ - 6 : 1);
        std::string out;
        size_t used = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) out += '\n';
            out += std::string(i ? 6 : 2, ' ') + names[i];
            used = (i ? 6 : 2) + cp_count(names[i]);
        }
        const size_t room = width_ > col ? width_ - col : 1;
        const std::vector<std::string> lines = fill(make_option_desc(opt), room, room);
        if (lines.empty()) return out + '\n';
        if (used >= col) out += '\n' + std::string(col, ' ');
        else out += std::string(col - used, ' ');
        for (size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(col, ' ') : std::string()) + lines[i] + '\n';
        return out;
    }

private:
    size_t width_;
    const ChoiceList& choices_;
};

}  // namespace

Parser::Parser(const std::string& description, const std::string& version, const std::string& author)
    : impl_(std::make_unique<Impl>()) {
    impl_->app.name(prog_name());
    impl_->app.description(format_help(description, ""));
    impl_->version_text = prog_name() + ": v" + version + " by " + author;
    impl_->app.set_help_flag("-h,--help", "show this help message and exit");
    impl_->app.set_version_flag("-V,--version", impl_->version_text, "show program's version number and exit");
}

Parser::~Parser() = default;

void Parser::flag(const std::string& names, bool& target, const std::string& help) {
    impl_->app.add_flag_callback(names, [&target] { target = true; }, format_help(help, str(Value(target))))
        ->disable_flag_override();
}

void Parser::add(OptionSpec spec, std::function<void(const std::string&)> store) {
    std::string name = long_name(spec.names);
    const std::string dest = dest_of(spec.names);
    const bool secret = is_secret(dest);
    auto convert = [name, spec, store, secret](const std::string& text) {
        // a refused value is shown, that of a password or secret only masked
        auto shown = [&] { return repr_text(secret ? std::string("********") : text); };
        if (!spec.choices.empty()) {
            bool ok = false;
            for (auto& c : spec.choices) ok = ok || c == text;
            if (!ok) {
                std::string list;
                for (auto& c : spec.choices) list += (list.empty() ? "" : ", ") + repr_text(c);
                throw CLI::ValidationError("argument " + name + ": invalid choice: " + shown() + " (choose from " +
                                           list + ")");
            }
        }
        try {
            store(text);
        } catch (const Error&) {
            throw CLI::ValidationError("argument " + name + ": invalid " + spec.type_name + " value: " + shown());
        }
    };
    std::string help = format_help(spec.help, spec.default_text);
    CLI::Option* opt;
    if (spec.repeat) {
        opt = impl_->app.add_option_function<std::vector<std::string>>(
            spec.names,
            [convert](const std::vector<std::string>& values) {
                for (auto& v : values) convert(v);
            },
            help);
        // One word per occurrence: a following word is not another value.
        opt->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
        opt = impl_->app.add_option_function<std::string>(spec.names, convert, help);
        opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    opt->type_name(dest);
    if (spec.required) opt->required();
    if (!spec.choices.empty()) impl_->choices.emplace_back(opt, spec.choices);
}

namespace {

// The option that `word` names and that takes the next word as its value, if any: a long option
// without "=", a short one without its value attached, or a cluster of short flags ending in one.
const CLI::Option* wants_next_word(const CLI::App& app, std::string_view word) {
    if (word.size() < 2 || word[0] != '-') return nullptr;
    const CLI::Option* opt = nullptr;
    if (word[1] == '-') {
        if (word.find('=') == std::string_view::npos) opt = app.get_option_no_throw(std::string(word));
    } else {
        for (size_t k = 1; k < word.size(); ++k) {
            opt = app.get_option_no_throw(std::string{'-', word[k]});
            if (!opt || opt->get_items_expected_max() != 0) {
                if (k + 1 < word.size()) opt = nullptr;  // unknown, or its value is attached
                break;
            }
        }
    }
    if (!opt || opt->get_items_expected_max() == 0) return nullptr;
    return opt;
}

// CLI11 takes any next word as an option's value; a word that looks like an option is refused
// instead, with CLI11's own message for a missing value. Only a word followed by such a word, or
// by nothing, is looked up: a value never names an option that wants one.
void check_values(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;
        if (i + 1 < argc && !looks_like_option(argv[i + 1])) continue;
        const CLI::Option* opt = wants_next_word(app, word);
        if (!opt) continue;
        const int needed = std::min(opt->get_type_size_min(), opt->get_items_expected_min());
        if (needed > 0) throw CLI::ArgumentMismatch::TypedAtLeast(opt->get_name(), needed, opt->get_type_name());
    }
}

}  // namespace

void Parser::parse(int argc, char** argv) {
    try {
        check_values(impl_->app, argc, argv);
        // CLI11 reads "--opt=" as "--opt" and takes the next word as its value; an empty value
        // given with "=" is that empty value, so it is handed on as a word of its own.
        std::vector<std::string> words;  // last word first, as CLI11 takes them
        bool options_end = false;
        for (int i = 1; i < argc; ++i) {
            const std::string_view w = argv[i];
            if (w == "--") options_end = true;
            if (!options_end && w.size() >= 4 && w.substr(0, 2) == "--" && w.find('=') == w.size() - 1) {
                const CLI::Option* opt = impl_->app.get_option_no_throw(std::string(w.substr(0, w.size() - 1)));
                if (opt && opt->get_items_expected_max() != 0) {
                    words.emplace_back(w.substr(0, w.size() - 1));
                    words.emplace_back();
                    continue;
                }
            }
            words.emplace_back(w);
        }
        std::reverse(words.begin(), words.end());
        impl_->app.parse(std::move(words));
    } catch (const CLI::CallForHelp&) {
        // laid out only now: a normal run never asks for the terminal's width
        const size_t columns = terminal_columns();
        impl_->app.formatter(std::make_shared<WrappingFormatter>(columns > 2 ? columns - 2 : 1, impl_->choices));
        base::write_out(impl_->app.help());
        throw ExitRequest{STATE_UNKNOWN};
    } catch (const CLI::CallForVersion&) {
        base::write_out(impl_->version_text + "\n");
        throw ExitRequest{STATE_UNKNOWN};
    } catch (const CLI::ExtrasError&) {
        // CLI11 joins the list last first: handed over reversed, it reads in command-line order
        const std::vector<std::string> extras = impl_->app.remaining();
        std::vector<std::string> shown;
        shown.reserve(extras.size());
        for (auto w = extras.rbegin(); w != extras.rend(); ++w) shown.push_back(shown_stray(*w));
        usage_error(CLI::ExtrasError(shown).what());
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }
}

void add_always_ok(Parser& p, bool& target) { p.flag("--always-ok", target, "Always returns OK."); }

void add_insecure(Parser& p, bool& target) {
    p.flag("--insecure", target,
           "This option explicitly allows to perform \"insecure\" SSL connections. Default: %(default)s");
}

void add_no_proxy(Parser& p, bool& target) { p.flag("--no-proxy", target, "Do not use a proxy. Default: %(default)s"); }

void add_test(Parser& p, std::optional<std::vector<std::string>>& target) {
    OptionSpec spec{"--test", "For unit tests. Needs \"path-to-stdout-file,path-to-stderr-file,expected-retc\".",
                    "None", "csv", {}, false, false};
    p.add(std::move(spec), [&target](const std::string& text) { target = args::csv(text); });
}

void add_timeout(Parser& p, std::int64_t& target) {
    p.option("--timeout", target, "Network timeout in seconds. Default: %(default)s (seconds)");
}

PageArgs parse_page_args(int argc, char** argv, const PageTexts& texts) {
    PageArgs args;
    args.URL = texts.default_url;
    Parser parser(texts.description, texts.version);
    add_always_ok(parser, args.ALWAYS_OK);
    add_insecure(parser, args.INSECURE);
    add_no_proxy(parser, args.NO_PROXY);
    add_test(parser, args.TEST);
    add_timeout(parser, args.TIMEOUT);
    parser.option("--url", args.URL, texts.url_help);
    parser.parse(argc, argv);
    return args;
}

int run(int argc, char** argv, void (*main)(int argc, char** argv)) {
    int code = 0;
    try {
        try {
            main(argc, argv);
        } catch (const ExitRequest& e) {
            code = e.code;
        } catch (...) {
            try {
                base::cu();
            } catch (const ExitRequest& e) {
                code = e.code;
            }
        }
    } catch (const std::exception& e) {
        base::write_err(prog_name() + ": error outside the guard: " + e.what() + "\n");
        return 1;
    } catch (...) {
        base::write_err(prog_name() + ": unknown error outside the guard\n");
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 120;
    return code;
}

#ifdef _WIN32
int run(int argc, wchar_t** argv, void (*main)(int argc, char** argv)) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
    std::vector<char*> ptrs;
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    return run(argc, ptrs.data(), main);
}
#endif

}  // namespace lib::frame
