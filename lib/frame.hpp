#pragma once
// The program frame: the guard around a program's main, the option parser every program
// shares, and the checked flush at exit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/error.hpp"
#include "lib/value.hpp"

namespace lib::frame {

// Runs `main` under the guard: an ExitRequest ends the process with its code, any other error
// goes to lib::base::cu (trace, exit 3). Standard output is flushed; a failed flush gives 120.
int run(int argc, char** argv, void (*main)(int argc, char** argv));

#ifdef _WIN32
// The same from wmain: the UTF-16 command line reaches `main` as UTF-8, and standard output
// and error carry the bytes unchanged (no CR added before LF).
int run(int argc, wchar_t** argv, void (*main)(int argc, char** argv));

// UTF-16 text of the system as the library's UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);
// The library's UTF-8 as the system's UTF-16 (file names); a carried byte becomes U+FFFD.
std::wstring to_wide(std::string_view text);
#endif

// File name of the running executable, whatever name it was started under.
const std::string& prog_name();

// Replaces %(prog)s and %(default)s and collapses runs of white space to one blank.
std::string format_help(const std::string& help, const std::string& default_text);

// Converts one option text; raises (ValueError, ...) to refuse it, which becomes a usage error.
template <class T>
using Converter = std::function<T(const std::string&)>;

struct OptionSpec {
    std::string names;       // "-w,--warning" or "--message"
    std::string help;        // may hold %(default)s and %(prog)s
    std::string default_text;
    std::string type_name = "str";  // shown in "invalid <type> value" messages
    std::vector<std::string> choices;
    bool required = false;
    bool repeat = false;     // collects every occurrence in order
};

class Parser {
public:
    // Adds -V/--version with "{prog}: v{version} by {author}".
    Parser(const std::string& description, const std::string& version, const std::string& author = ZV_AUTHOR);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // A switch storing true.
    void flag(const std::string& names, bool& target, const std::string& help);

    // One value per occurrence, the last one wins; the target's current value is the default.
    template <class T>
    void option(const std::string& names, T& target, const std::string& help, std::type_identity_t<Converter<T>> conv = {},
                std::vector<std::string> choices = {}, bool required = false, std::string type_name = {}) {
        if (!conv) conv = default_converter<T>();
        OptionSpec spec{names, help, str(Value(target)), type_name.empty() ? type_label<T>() : type_name,
                        std::move(choices), required, false};
        add(std::move(spec), [&target, conv](const std::string& text) { target = conv(text); });
    }

    // Repeatable: every occurrence appends to the target, in order.
    template <class T>
    void append(const std::string& names, std::vector<T>& target, const std::string& help, std::type_identity_t<Converter<T>> conv = {},
                std::vector<std::string> choices = {}, bool required = false, std::string type_name = {}) {
        if (!conv) conv = default_converter<T>();
        List dflt;
        for (auto& x : target) dflt.push_back(Value(x));
        OptionSpec spec{names, help, target.empty() ? "None" : str(Value(dflt)),
                        type_name.empty() ? type_label<T>() : type_name, std::move(choices), required, true};
        auto cleared = std::make_shared<bool>(false);
        add(std::move(spec), [&target, conv, cleared](const std::string& text) {
            if (!*cleared) {  // given values replace the default list
                target.clear();
                *cleared = true;
            }
            target.push_back(conv(text));
        });
    }

    // Parses the process's command line. Help, version and usage errors print their text and
    // throw ExitRequest{3}; a usage error shows of a stray word only its option name, never a
    // value or a word that is no option. A word that looks like an option ("-x", "--always-ok";
    // not "-5", "-10:-5" or "- disk full") is never the value of the option before it: that
    // option then misses its value. The help is laid out for the terminal's width (COLUMNS, else
    // the terminal on standard output, else 80, less 2).
    void parse(int argc, char** argv);

    // The core that the templates feed.
    void add(OptionSpec spec, std::function<void(const std::string&)> store);

private:
    template <class T>
    static Converter<T> default_converter() {
        if constexpr (std::is_same_v<T, std::string>) return [](const std::string& s) { return s; };
        else if constexpr (std::is_same_v<T, std::int64_t>) return [](const std::string& s) { return parse_int(s); };
        else if constexpr (std::is_same_v<T, int>) return [](const std::string& s) { return static_cast<int>(parse_int(s)); };
        else if constexpr (std::is_same_v<T, double>) return [](const std::string& s) { return parse_float(s); };
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) return [](const std::string& s) { return std::optional<std::string>(s); };
        else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return [](const std::string& s) { return std::optional<std::int64_t>(parse_int(s)); };
        else if constexpr (std::is_same_v<T, std::optional<double>>) return [](const std::string& s) { return std::optional<double>(parse_float(s)); };
        else static_assert(sizeof(T) == 0, "give a converter for this option type");
    }
    template <class T>
    static std::string type_label() {
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int> || std::is_same_v<T, std::optional<std::int64_t>>) return "int";
        else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>) return "float";
        else return "str";
    }

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The options shared by the programs, defined once. Each takes the program's DEFAULT_ value
// as the target's initial value.
void add_always_ok(Parser& p, bool& target);
void add_insecure(Parser& p, bool& target);
void add_no_proxy(Parser& p, bool& target);
void add_test(Parser& p, std::optional<std::vector<std::string>>& target);
void add_timeout(Parser& p, std::int64_t& target);

// The options of a check that reads one address given by --url.
struct PageArgs {
    bool ALWAYS_OK = false;
    bool INSECURE = false;
    bool NO_PROXY = false;
    std::optional<std::vector<std::string>> TEST;
    std::int64_t TIMEOUT = 8;
    std::string URL;
};

struct PageTexts {
    std::string description;
    std::string version;
    std::string default_url;
    std::string url_help;  // may hold %(default)s
};

// Parses the command line of such a check: the shared options and --url, in the order of its help.
PageArgs parse_page_args(int argc, char** argv, const PageTexts& texts);

}  // namespace lib::frame
