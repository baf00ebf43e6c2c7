// XML feeds and HTML pages to trees, searched and read as the programs do.
//
// An input that starts with byte 0x01 is a recipe for a larger document than libFuzzer writes
// itself: pieces separated by NUL, each a repeat byte r and its text, written r * r times (r
// below 2: once), up to 256 KiB in all. So a few hundred bytes make a feed of entity references
// that swell by hundreds of megabytes, which the 256 MiB limit of scripts/fuzz turns into a
// finding.
#include <libxml/tree.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz.hpp"
#include "lib/markup.hpp"

namespace markup = lib::markup;

namespace {

constexpr std::size_t RECIPE_LIMIT = 256u << 10;

std::string from_recipe(std::string_view recipe) {
    std::string doc;
    while (!recipe.empty() && doc.size() < RECIPE_LIMIT) {
        std::size_t end = recipe.find('\0');
        std::string_view piece = recipe.substr(0, end);
        recipe.remove_prefix(end == std::string_view::npos ? recipe.size() : end + 1);
        if (piece.empty()) continue;
        auto r = static_cast<unsigned char>(piece[0]);
        piece.remove_prefix(1);
        std::size_t times = r < 2 ? 1 : std::size_t{r} * r;
        for (std::size_t i = 0; i < times && doc.size() < RECIPE_LIMIT; ++i) doc.append(piece);
    }
    return doc;
}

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view s = zvfuzz::text(data, size);
    std::string built;
    const bool recipe = !s.empty() && s[0] == '\x01';
    if (recipe) {
        built = from_recipe(s.substr(1));
        s = built;
    }
    // the searches are for small inputs: on large ones they would take most of the time
    const auto ours = markup::detail::parse_xml(s, true);
    if (!recipe) walk(ours.tree);
    const auto plain = markup::detail::parse_xml(s, false);
    if (ours.tree && plain.tree) {
        const std::string a = markup::text_content(ours.tree->root());
        const std::string b = markup::text_content(plain.tree->root());
        // A document with nothing to recover from reads the same either way; any other keeps
        // every reference the plain reading keeps, and what libxml2 reads as CDATA, comment or
        // processing instruction stays as it is.
        if (plain.clean && a != b) std::abort();
        if (!drops_only_predefined(a, b)) std::abort();
        if (verbatim(*ours.tree) != verbatim(*plain.tree)) std::abort();
    } else if (plain.clean && plain.tree) {
        std::abort();
    }
    if (recipe) return 0;
    walk(markup::parse_html(s));
    (void)markup::class_matches(s, "a b");
    return 0;
}
