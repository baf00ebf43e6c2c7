#include "lib/frame.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "lib/args.hpp"
#include "lib/base.hpp"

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
    std::string collapsed;
    bool blank = false;
    for (char c : std::string(strip(out))) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (space) {
            if (!blank) collapsed += ' ';
            blank = true;
        } else {
            collapsed += c;
            blank = false;
        }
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

}  // namespace

struct Parser::Impl {
    CLI::App app;
    std::string version_text;
};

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
    auto convert = [name, spec, store](const std::string& text) {
        if (!spec.choices.empty()) {
            bool ok = false;
            for (auto& c : spec.choices) ok = ok || c == text;
            if (!ok) {
                std::string list;
                for (auto& c : spec.choices) list += (list.empty() ? "" : ", ") + repr_text(c);
                throw CLI::ValidationError("argument " + name + ": invalid choice: " + repr_text(text) +
                                           " (choose from " + list + ")");
            }
        }
        try {
            store(text);
        } catch (const Error&) {
            throw CLI::ValidationError("argument " + name + ": invalid " + spec.type_name + " value: " + repr_text(text));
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
    opt->type_name(dest_of(spec.names));
    if (spec.required) opt->required();
}

void Parser::parse(int argc, char** argv) {
    // CLI11 reads "--opt=" as "--opt" and takes the next word as its value; an empty value given
    // with "=" is that empty value, so it is handed on as a word of its own.
    std::vector<std::string> words;
    bool options_end = false;
    for (int i = argc - 1; i >= 1; --i) words.emplace_back(argv[i]);
    for (size_t i = words.size(); i-- > 0;) {
        const std::string& w = words[i];
        if (w == "--") options_end = true;
        if (options_end || w.size() < 4 || w.compare(0, 2, "--") != 0 || w.find('=') != w.size() - 1) continue;
        const CLI::Option* opt = impl_->app.get_option_no_throw(w.substr(0, w.size() - 1));
        if (!opt || opt->get_items_expected_max() == 0) continue;
        words[i].pop_back();
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), std::string());
    }
    try {
        impl_->app.parse(std::move(words));
    } catch (const CLI::CallForHelp&) {
        base::write_out(impl_->app.help());
        throw ExitRequest{STATE_UNKNOWN};
    } catch (const CLI::CallForVersion&) {
        base::write_out(impl_->version_text + "\n");
        throw ExitRequest{STATE_UNKNOWN};
    } catch (const CLI::ParseError& e) {
        base::write_err("usage: " + prog_name() + " [OPTIONS]\n" + prog_name() + ": error: " + e.what() + "\n");
        throw ExitRequest{STATE_UNKNOWN};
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
