#include "lib/ini.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "clocks.hpp"
#include "lib/codec.hpp"
#include "lib/unicode.hpp"
#include "tempdir.hpp"

namespace {

// "[name] key=value; key=value" per section, one section per line.
std::string dump(const lib::ini::Config& c) {
    std::string out;
    for (const auto& s : c.sections) {
        out += "[" + s.name + "]";
        bool first = true;
        c.for_each(s, [&](const std::string& key, const std::string& value) {
            out += (first ? " " : "; ") + key + "=" + value;
            first = false;
        });
        out += "\n";
    }
    return out;
}

std::string parsed(const std::string& text) {
    auto r = lib::ini::parse(text, "f.ini");
    return r ? dump(*r) : "ERROR " + r.error();
}

}  // namespace

// Expectations taken from Python's configparser (ConfigParser, default interpolation) reading
// the same text from a file.
TEST(Ini, Reading) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"[s]\nuser = alice\npassword=secret\nurl: https://x/y?a=1&b=2\n",
         "[s] user=alice; password=secret; url=https://x/y?a=1&b=2\n"},
        // DEFAULT keys come first in every section; a section's own value replaces one in place
        {"[DEFAULT]\nurl = d\nuser = du\n[a]\npassword = p\nURL = a\n[b]\nx=1\n",
         "[a] url=a; user=du; password=p\n[b] url=d; user=du; x=1\n"},
        {"[DEFAULT]\nuser=d\n[s]\npassword=p\nuser=s\n", "[s] user=s; password=p\n"},
        // continuation lines, with blank lines kept inside and cut at the end
        {"[s]\nkey = first\n   second\n\tthird\n\n  after blank\nnext = v\n",
         "[s] key=first\nsecond\nthird\n\nafter blank; next=v\n"},
        {"[s]\nk = v   \n  x  \n\n\n", "[s] k=v\nx\n"},
        {"[s]\nk =\n  line\n", "[s] k=\nline\n"},
        {"[s]\n k = v\n   cont\n j = w\n", "[s] k=v\ncont; j=w\n"},
        {"[s]\nk=v\n  [t]\n", "[s] k=v\n[t]\n"},
        {"[s]\nk = v\n\u00a0\u00a0cont\n", "[s] k=v\ncont\n"},
        {"[s]\nkey = v\n\n\nother = w\n", "[s] key=v; other=w\n"},
        // comment lines, also indented inside a continued value
        {"[s]\nkey = v\n  # a comment\n  cont\n; top comment\n  more\n", "[s] key=v\ncont\nmore\n"},
        {"\n# comment\n; c\n[s]\nk=v\n", "[s] k=v\n"},
        {"[s]\nk = v # not a comment\n", "[s] k=v # not a comment\n"},
        // split at the first "=" or ":"
        {"[s]\nk = a=b:c\nj: x = y\n", "[s] k=a=b:c; j=x = y\n"},
        // section names as written, up to the last "]"
        {"[ spaced name ]\nk=1\n", "[ spaced name ] k=1\n"},
        {"[a]b]\nk=1\n", "[a]b] k=1\n"},
        {"[a] trailing\nk=1\n", "[a] k=1\n"},
        {"  [s]\nk=v\n", "[s] k=v\n"},
        // DEFAULT may open twice; it is no section of its own
        {"[DEFAULT]\nk=1\n[DEFAULT]\nj=2\n[s]\n", "[s] k=1; j=2\n"},
        {"[DEFAULT]\na = %\n", ""},
        // line ends of every kind
        {"[s]\r\nk = v\r\nj = w\rl = x\n", "[s] k=v; j=w; l=x\n"},
        // interpolation
        {"[s]\np = 100%% sure\nq = %(p)s!\nr = %(P)s\n", "[s] p=100% sure; q=100% sure!; r=100% sure\n"},
        {"[DEFAULT]\nbase = /srv\n[s]\npath = %(base)s/x\n", "[s] base=/srv; path=/srv/x\n"},
        // a DEFAULT value reads the keys of the section it is read in
        {"[DEFAULT]\nurl = https://%(host)s/x\nhost = d\n[a]\nhost = h\n[b]\n",
         "[a] url=https://h/x; host=h\n[b] url=https://d/x; host=d\n"},
        {"[DEFAULT]\nu = %(n)s!\nw = %(u)s%(u)s\n[a]\nn = 1\n[b]\nn = 2\nu = own\n",
         "[a] u=1!; w=1!1!; n=1\n[b] u=own; w=ownown; n=2\n"},
        // nine nested references are within the limit
        {"[s]\na=%(b)s\nb=%(c)s\nc=%(d)s\nd=%(e)s\ne=%(f)s\nf=%(g)s\ng=%(h)s\nh=%(i)s\ni=%(j)s\nj=%%\n",
         "[s] a=%; b=%; c=%; d=%; e=%; f=%; g=%; h=%; i=%; j=%\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

TEST(Ini, Errors) {
    struct Case {
        std::string text, want;
    };
    const std::string at = "ERROR Error in `f.ini`, line ";
    const Case cases[] = {
        {"k = v\n[s]\n", at + "1: key 'k' before the first section header"},
        {"garbage\n[s]\n", at + "1: no section header before this line"},
        {"[]\nk=v\n", at + "1: no section header before this line"},
        {"[s]\nnovalue\nk=v\n", at + "2: neither a section header, a key line nor a comment"},
        {"[s]\n[]\n", at + "2: neither a section header, a key line nor a comment"},
        {"[s]\n= v\n", at + "2: a key line without a key"},
        {"[s]\n=v\n  cont\n", at + "2: a key line without a key"},
        {"[s]\nk=1\n[s]\nj=2\n", at + "3: section 's' given twice"},
        {"[s]\nk=1\nK=2\n", at + "3: key 'k' given twice in section 's'"},
        {"[DEFAULT]\nk=1\n[DEFAULT]\nk=2\n[s]\n", at + "4: key 'k' given twice in section 'DEFAULT'"},
        {"[s]\n\u00c4=1\n\u00e4=2\n", at + "3: key '\u00e4' given twice in section 's'"},
        // a duplicate ends the reading at once; lines without a key are reported at the end
        {"[s]\nbad\n[s]\n", at + "3: section 's' given twice"},
        {"[s]\nbad\nk=1\nk=2\n", at + "4: key 'k' given twice in section 's'"},
        {"[s]\nbad\nworse\n", at + "2: neither a section header, a key line nor a comment"},
        // interpolation, reported for the key being read, at the line that set its value
        {"[s]\na = 50%\n", at + "2: key 'a' in section 's': a '%' that is followed by neither '%' nor '('"},
        {"[DEFAULT]\na = %\n[s]\n", at + "2: key 'a' in section 's': a '%' that is followed by neither '%' nor '('"},
        {"[s]\na = %(b\n", at + "2: key 'a' in section 's': a '%(' that is not a reference of the form %(name)s"},
        {"[s]\na = %(b)x\n", at + "2: key 'a' in section 's': a '%(' that is not a reference of the form %(name)s"},
        {"[s]\na = %()s\n", at + "2: key 'a' in section 's': a '%(' that is not a reference of the form %(name)s"},
        {"[s]\nb = 1\na = %(missing)s\n", at + "3: key 'a' in section 's': a reference to a key that does not exist"},
        {"[s]\nk = v\n[t]\nk = %(k)s\n",
         at + "4: key 'k' in section 't': references nested deeper than 10 levels (a reference cycle?)"},
        {"[s]\na = %(b)s\nb = %(a)s\n",
         at + "2: key 'a' in section 's': references nested deeper than 10 levels (a reference cycle?)"},
        {"[s]\na=%(b)s\nb=%(c)s\nc=%(d)s\nd=%(e)s\ne=%(f)s\nf=%(g)s\ng=%(h)s\nh=%(i)s\ni=%(j)s\nj=%(k)s\nk=%%\n",
         at + "2: key 'a' in section 's': references nested deeper than 10 levels (a reference cycle?)"},
        // a DEFAULT value fails in the first section that reads it and cannot
        {"[DEFAULT]\nu = %(n)s\n[a]\nn = 1\n[b]\n",
         at + "2: key 'u' in section 'b': a reference to a key that does not exist"},
        {"[DEFAULT]\na = 50%\n[s]\na = 1\n[t]\n",
         at + "2: key 'a' in section 't': a '%' that is followed by neither '%' nor '('"},
        // DEFAULT keys are read first
        {"[DEFAULT]\nz = %(missing)s\n[s]\na = 50%\n",
         at + "2: key 'z' in section 's': a reference to a key that does not exist"},
        {"[DEFAULT]\nz = 1\n[s]\na = 50%\nz = %(a)s\n",
         at + "5: key 'z' in section 's': a '%' that is followed by neither '%' nor '('"},
        // a bad value in a later key of a later section
        {"[a]\nuser=x\n[b]\nuser=y\npassword=1%2\n",
         at + "5: key 'password' in section 'b': a '%' that is followed by neither '%' nor '('"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

TEST(Ini, DescriptionsNeverShowValues) {
    const std::string texts[] = {
        "S3CRET-line\n[s]\n",
        "[s]\nS3CRET-line\n",
        "[s]\npassword = S3CRET%x\n",
        "[s]\npassword = S3CRET%(S3CRET\n",
        "[s]\npassword = S3CRET%(S3CRET)s\n",
        "[s]\npassword = S3CRET%(password)s\n",
        "[s]\npassword = S3CRET\n  S3CRET%\n",
        "[s]\npassword = S3CRET" + std::string(1 << 19, 'x') + "\nuser = %(password)s\nurl = %(password)s\n",
    };
    for (const auto& t : texts) {
        auto r = lib::ini::parse(t, "f.ini");
        ASSERT_FALSE(r) << t;
        EXPECT_EQ(r.error().find("S3CRET"), std::string::npos) << r.error();
    }
}

TEST(Ini, CyclesEndQuickly) {
    // every value refers twice to the next one: a breadth-first or memo-less expansion of all
    // paths would take 2^10 times longer than the depth-first walk that meets the limit
    std::string text = "[s]\n";
    for (int i = 0; i < 26; ++i) {
        std::string me(1, static_cast<char>('a' + i)), next(1, static_cast<char>('a' + (i + 1) % 26));
        text += me + " = %(" + next + ")s%(" + next + ")s\n";
    }
    const double cpu0 = cpu_seconds();
    auto r = lib::ini::parse(text, "f.ini");
    ASSERT_FALSE(r);
    EXPECT_LT(cpu_seconds() - cpu0, 1);
}

// Text that references bring in is bounded for the whole file; the expectations of the texts
// within it are Python's configparser's.
TEST(Ini, InterpolationBound) {
    constexpr std::size_t MiB = lib::ini::MAX_INTERPOLATED_SIZE;
    ASSERT_EQ(MiB, std::size_t{1} << 20);
    const std::string over = "references that expand to more than 1 MiB (all values of the file together)";
    const auto x = [](std::size_t n) { return std::string(n, 'x'); };
    struct Case {
        std::string text;
        std::string error;  // empty: read, with `size` the length of the last key's value
        std::size_t size = 0;
    };
    const Case cases[] = {
        // one reference: up to the bound, and one byte more
        {"[s]\nbig = " + x(MiB) + "\nr = a%(big)s\n", "", MiB + 1},
        {"[s]\nbig = " + x(MiB + 1) + "\nr = a%(big)s\n", "line 3: key 'r' in section 's': " + over},
        // two references in one value
        {"[s]\nh = " + x(MiB / 2) + "\nr = %(h)s%(h)s\n", "", MiB},
        {"[s]\nh = " + x(MiB / 2 + 1) + "\nr = %(h)s%(h)s\n", "line 3: key 'r' in section 's': " + over},
        // every value read counts, and a nested reference counts the text it names as written,
        // here the 5 bytes of "%(h)s" in m
        {"[s]\nh = " + x(MiB / 2 - 3) + "\nm = %(h)s\nr = %(m)s\n", "", MiB / 2 - 3},
        {"[s]\nh = " + x(MiB / 2 - 2) + "\nm = %(h)s\nr = %(m)s\n", "line 4: key 'r' in section 's': " + over},
        // values each within the bound, together beyond it: the first one beyond is reported
        {"[s]\nh = " + x(MiB / 2) + "\na = %(h)s\nb = %(h)s\n", "", MiB / 2},
        {"[s]\nh = " + x(MiB / 2 + 1) + "\na = %(h)s\nb = %(h)s\nc = %(h)s\n",
         "line 4: key 'b' in section 's': " + over},
        // a DEFAULT value is read again in every section
        {"[DEFAULT]\nh = " + x(MiB / 2 + 1) + "\nr = %(h)s\n[s1]\n[s2]\n",
         "line 3: key 'r' in section 's2': " + over},
        // a DEFAULT value that reads keys a section sets is that section's own copy: it counts
        // as written there, and so also when all it brings in is empty
        {"[DEFAULT]\ne =\nv = %(e)s" + x(MiB / 2 - 5) + "\n[a]\ne =\n[b]\ne =\n", "", MiB / 2 - 5},
        {"[DEFAULT]\ne =\nv = %(e)s" + x(MiB / 2 - 4) + "\n[a]\ne =\n[b]\ne =\n",
         "line 3: key 'v' in section 'b': " + over},
        // otherwise it is held once, whatever the number of sections
        {"[DEFAULT]\ne =\nv = %(e)s" + x(MiB / 2) + "\n[a]\n[b]\n[c]\n", "", MiB / 2},
        // values within the bound are still checked for a bad "%"
        {"[s]\nh = " + x(MiB) + "\nr = %(h)s\np = 1%2\n",
         "line 4: key 'p' in section 's': a '%' that is followed by neither '%' nor '('"},
        // a value as written is no expansion, however long
        {"[s]\nr = " + x(3 * MiB) + "\n", "", 3 * MiB},
    };
    for (const auto& c : cases) {
        auto r = lib::ini::parse(c.text, "f.ini");
        const std::string head = c.text.substr(0, 40);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << head << ": " << r.error();
            std::size_t size = 0;
            r->for_each(r->sections.back(), [&](const std::string&, const std::string& v) { size = v.size(); });
            EXPECT_EQ(size, c.size) << head;
        } else {
            ASSERT_FALSE(r) << head;
            EXPECT_EQ(r.error(), "Error in `f.ini`, " + c.error) << head;
        }
    }
}

TEST(Ini, ReferencesThatFanOutEndQuickly) {
    // k1 to k6 each name the one before 40 times: 40^6 copies of k0, or as many empty readings
    for (const std::string& k0 : {std::string(100, 'x'), std::string()}) {
        std::string text = "[s]\nk0 = " + k0 + "\n";
        for (char i = '1'; i <= '6'; ++i) {
            text += {'k', i, ' ', '=', ' '};
            for (int j = 0; j < 40; ++j) text += {'%', '(', 'k', static_cast<char>(i - 1), ')', 's'};
            text += '\n';
        }
        const double cpu0 = cpu_seconds();
        auto r = lib::ini::parse(text, "f.ini");
        EXPECT_LT(cpu_seconds() - cpu0, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Error in `f.ini`, line " + std::string(k0.empty() ? "6: key 'k4'" : "5: key 'k3'") +
                                 " in section 's': references that expand to more than 1 MiB (all values of "
                                 "the file together)");
    }
}

// Which keys fill an option: the first match in file order, DEFAULT keys first in each section.
TEST(Ini, FirstMatch) {
    struct Case {
        std::string text;
        const char* want;  // nullptr: no match
    };
    const Case cases[] = {
        {"[DEFAULT]\nusername = d\n[a]\nuser = a\n", "d"},
        {"[DEFAULT]\nusername = d\n[a]\nusername = a\n[b]\nuser = b\n", "a"},
        {"[DEFAULT]\nuser = %(n)s\nn = d\n[a]\nn = a\n[b]\n", "a"},
        {"[a]\nx = 1\n[b]\nuser_name = b\nuser = c\n", "b"},
        {"[DEFAULT]\nusername = d\n", nullptr},
        {"[a]\nname = x\n[b]\n", nullptr},
    };
    for (const auto& c : cases) {
        auto r = lib::ini::parse(c.text, "f.ini");
        ASSERT_TRUE(r) << c.text;
        const std::string* got = r->first([](const std::string& key) { return key.starts_with("user"); });
        if (c.want)
            EXPECT_EQ(got ? *got : "(none)", c.want) << c.text;
        else
            EXPECT_EQ(got, nullptr) << c.text;
    }
    auto r = lib::ini::parse("[DEFAULT]\nk = 1\n[a]\n", "f.ini");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get(r->sections[0], "missing"), nullptr);
}

TEST(Ini, UndecodableTextRaises) {
    try {
        (void)lib::ini::parse("[s]\npassword = p\xff\xfe\n", "f.ini");
        FAIL() << "no error";
    } catch (const lib::txt::UnicodeDecodeError& e) {
        EXPECT_STREQ(e.what(), "Error in `f.ini`, line 2: the text is not valid UTF-8");
    }
}

TEST(Ini, Files) {
    TempDir tmp;
    const std::string path = tmp / "pw.ini";
    std::ofstream(path) << "[icinga]\nusername = u\npassword = p%%\n";
    auto r = lib::ini::read(path);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(dump(**r), "[icinga] username=u; password=p%\n");

    std::ofstream(tmp / "bad.ini") << "[s]\nx\n";
    r = lib::ini::read(tmp / "bad.ini");
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error(), "Error in `" + (tmp / "bad.ini") + "`, line 2: neither a section header, a key line nor a comment");

    // nothing to read: no file, a directory, an empty file is a file without sections
    EXPECT_FALSE(lib::ini::read(tmp / "missing"));
    EXPECT_FALSE(lib::ini::read(tmp.path.string()));
    std::ofstream(tmp / "empty");
    r = lib::ini::read(tmp / "empty");
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->sections.empty());
    if (::geteuid() != 0) {  // root reads any file
        ::chmod(path.c_str(), 0);
        EXPECT_FALSE(lib::ini::read(path));
    }
}
