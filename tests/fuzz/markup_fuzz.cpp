// XML feeds and HTML pages to trees, searched and read as the programs do.
//
// An input that starts with byte 0x01 is a recipe for a larger document than libFuzzer writes
// itself. Its bytes are copied, except that 0x02 opens a group: the decimal digits after it
// give a count (none: 1), and the text up to the matching 0x03 (or the end) is written that
// many times. Groups nest, so "an entity of 20,000 letters used 250 times in each of 100
// attributes" is a recipe of a few dozen bytes whose counts the mutator turns up or down.
// Documents stop at 128 KiB.
//
// Half the mutations of a recipe scale one of its counts by up to 16 times either way, a step
// that byte mutations take seldom, and only as far as the count's digits reach.
//
// Every parse is watched for the memory libxml2 holds: a document of N bytes may take a fixed
// allowance plus a multiple of N, so a document that swells by far more is a finding before it
// reaches the 256 MiB limit of scripts/fuzz.
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fuzz.hpp"
#include "lib/markup.hpp"

namespace markup = lib::markup;

namespace {

constexpr std::size_t RECIPE_LIMIT = 128u << 10;
// Nested groups multiply: a few levels reach any size, and deeper ones only cost stack.
constexpr int RECIPE_DEPTH = 8;

struct Group {
    std::size_t count = 1;
    // text, or a group when `group` is set
    struct Part {
        std::string text;
        std::unique_ptr<Group> group;
    };
    std::vector<Part> parts;
};

std::unique_ptr<Group> read_group(std::string_view& in, int depth) {
    auto g = std::make_unique<Group>();
    while (!in.empty()) {
        char c = in[0];
        in.remove_prefix(1);
        if (c == '\x03' && depth > 0) return g;
        if (c == '\x02' && depth < RECIPE_DEPTH) {
            std::size_t n = 0, digits = 0;
            while (!in.empty() && in[0] >= '0' && in[0] <= '9') {
                if (digits++ < 9) n = n * 10 + static_cast<std::size_t>(in[0] - '0');
                in.remove_prefix(1);
            }
            auto sub = read_group(in, depth + 1);
            sub->count = digits ? n : 1;
            g->parts.push_back({{}, std::move(sub)});
            continue;
        }
        if (g->parts.empty() || g->parts.back().group) g->parts.emplace_back();
        g->parts.back().text += c;
    }
    return g;
}

// Writes the group's body once, then copies what it wrote: the work is the size of the output
// and of the recipe, whatever the counts.
void write_group(const Group& g, std::string& out) {
    const std::size_t start = out.size();
    for (const auto& part : g.parts) {
        if (out.size() >= RECIPE_LIMIT) break;
        if (part.group)
            write_group(*part.group, out);
        else
            out.append(part.text, 0, RECIPE_LIMIT - out.size());
    }
    const std::size_t once = out.size() - start;
    if (g.count == 0) out.resize(start);
    for (std::size_t i = 1; i < g.count && once && out.size() < RECIPE_LIMIT; ++i)
        out.append(out.data() + start, std::min(once, RECIPE_LIMIT - out.size()));
}

std::string from_recipe(std::string_view recipe) {
    const auto top = read_group(recipe, 0);
    std::string doc;
    // no reallocation while the body is copied from the string into itself
    doc.reserve(RECIPE_LIMIT);
    write_group(*top, doc);
    return doc;
}

// The memory libxml2 holds, through its allocation hooks. A parse may hold a fixed allowance
// plus a multiple of the document's size: the tree of a document of tiny elements takes a few
// dozen times the text, references bring in at most a few MiB more.
constexpr long long MEMORY_ALLOWANCE = 16ll << 20;
constexpr long long MEMORY_PER_BYTE = 32;

long long held = 0;
long long held_limit = -1;  // none while no parse is watched
std::size_t watched_size = 0;
long long allowed = 0;

[[noreturn]] void parse_memory_past_bound() {
    std::fprintf(stderr, "markup: the parses of a document of %zu bytes hold more than %lld bytes of libxml2 memory\n",
                 watched_size, allowed);
    std::abort();
}

void count(void* p, bool in) {
    if (!p) return;
    const auto n = static_cast<long long>(malloc_usable_size(p));
    held += in ? n : -n;
    if (in && held_limit >= 0 && held > held_limit) parse_memory_past_bound();
}

void* counted_malloc(std::size_t n) {
    void* p = std::malloc(n);
    count(p, true);
    return p;
}

void counted_free(void* p) {
    count(p, false);
    std::free(p);
}

void* counted_realloc(void* p, std::size_t n) {
    const auto before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = std::realloc(p, n);
    if (!q) {
        if (n == 0) held -= before;  // freed
        return nullptr;
    }
    held -= before;
    count(q, true);
    return q;
}

char* counted_strdup(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(counted_malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

// Before any parse, so that every block the parses take is counted; blocks libxml2 took
// before come back through plain free, which the hooks call.
const bool hooked = xmlMemSetup(counted_free, counted_malloc, counted_realloc, counted_strdup) == 0;

// Watches the parses of one input from construction to destruction, trees included.
struct MemoryWatch {
    explicit MemoryWatch(std::size_t size) {
        watched_size = size;
        allowed = MEMORY_ALLOWANCE + MEMORY_PER_BYTE * static_cast<long long>(size);
        if (hooked) held_limit = held + allowed;
    }
    ~MemoryWatch() { held_limit = -1; }
};

void walk(const lib::Result<markup::Tree>& tree) {
    if (!tree) return;
    const markup::Element root = tree->root();
    for (const char* tag : {"item", "entry", "title", "div", "span", "a"}) {
        for (const auto& e : markup::find_all(root, tag)) {
            (void)markup::text_content(e);
            (void)markup::text_pieces(e);
        }
    }
    (void)markup::find_class(root, "div", "status ok");
}

// CDATA sections, comments and processing instructions as libxml2 read them, in document
// order, the document type declaration's included.
std::vector<std::pair<int, std::string>> verbatim(const markup::Tree& tree) {
    std::vector<std::pair<int, std::string>> out;
    std::vector<const xmlNode*> todo{reinterpret_cast<const xmlNode*>(tree.doc.get())};
    while (!todo.empty()) {
        const xmlNode* n = todo.back();
        todo.pop_back();
        if (n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE)
            out.emplace_back(n->type, std::string(n->name ? reinterpret_cast<const char*>(n->name) : "") + "\n" +
                                          (n->content ? reinterpret_cast<const char*>(n->content) : ""));
        bool container = n->type == XML_DOCUMENT_NODE || n->type == XML_ELEMENT_NODE || n->type == XML_DTD_NODE;
        if (!container) continue;
        std::vector<const xmlNode*> kids;
        for (const xmlNode* c = n->children; c; c = c->next) kids.push_back(c);
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return out;
}

// The plain reading drops references to predefined entities after an error and nothing else:
// it is ours with some of their characters left out.
bool drops_only_predefined(std::string_view ours, std::string_view plain) {
    std::size_t j = 0;
    for (char c : ours) {
        if (j < plain.size() && plain[j] == c)
            ++j;
        else if (std::string_view("&<>\"'").find(c) == std::string_view::npos)
            return false;
    }
    return j == plain.size();
}

}  // namespace

// libFuzzer's own mutation; absent from the corpus replay, which mutates nothing
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size)
    __attribute__((weak));

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) {
    std::minstd_rand random(seed);
    if (size > 1 && data[0] == '\x01' && random() % 2) {
        // the digits after each group's opening byte: where they start, how many
        std::vector<std::pair<std::size_t, std::size_t>> counts;
        for (std::size_t i = 1; i < size; ++i) {
            if (data[i] != '\x02') continue;
            std::size_t j = i + 1;
            while (j < size && data[j] >= '0' && data[j] <= '9') ++j;
            counts.emplace_back(i + 1, j - i - 1);
        }
        if (!counts.empty()) {
            const auto [at, len] = counts[random() % counts.size()];
            std::uint64_t n = len ? 0 : 1;
            for (std::size_t i = 0; i < len && i < 9; ++i) n = n * 10 + (data[at + i] - '0');
            const std::uint64_t by = 2 + random() % 15;
            n = random() % 2 ? n * by : n / by;
            const std::string digits = std::to_string(n);
            if (size - len + digits.size() <= max_size) {
                std::memmove(data + at + digits.size(), data + at + len, size - at - len);
                std::memcpy(data + at, digits.data(), digits.size());
                return size - len + digits.size();
            }
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view s = zvfuzz::text(data, size);
    std::string built;
    const bool recipe = !s.empty() && s[0] == '\x01';
    if (recipe) {
        built = from_recipe(s.substr(1));
        s = built;
    }
    const MemoryWatch memory(s.size());
    // One tree at a time, which halves the memory of a large document: what the comparison
    // needs of ours is read before the plain parse.
    bool ours_read = false;
    std::string a;
    std::vector<std::pair<int, std::string>> ours_verbatim;
    {
        const auto ours = markup::detail::parse_xml(s, true);
        // the searches are for small inputs: on large ones they would take most of the time
        if (!recipe) walk(ours.tree);
        if (ours.tree) {
            ours_read = true;
            a = markup::text_content(ours.tree->root());
            ours_verbatim = verbatim(*ours.tree);
        }
    }
    const auto plain = markup::detail::parse_xml(s, false);
    if (ours_read && plain.tree) {
        const std::string b = markup::text_content(plain.tree->root());
        // A document with nothing to recover from reads the same either way; any other keeps
        // every reference the plain reading keeps, and what libxml2 reads as CDATA, comment or
        // processing instruction stays as it is.
        if (plain.clean && a != b) std::abort();
        if (!drops_only_predefined(a, b)) std::abort();
        if (ours_verbatim != verbatim(*plain.tree)) std::abort();
    } else if (plain.clean && plain.tree) {
        std::abort();
    }
    if (recipe) return 0;
    walk(markup::parse_html(s));
    (void)markup::class_matches(s, "a b");
    return 0;
}
