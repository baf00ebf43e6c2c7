// XML feeds and HTML pages to trees, searched and read as the programs do.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/markup.hpp"

namespace markup = lib::markup;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s = zvfuzz::text(data, size);
    const auto rewritten = markup::detail::parse_xml(s, true);
    walk(rewritten.tree);
    // The rewriting keeps references through libxml2's recovery; a document with nothing to
    // recover from must read the same without it.
    const auto plain = markup::detail::parse_xml(s, false);
    if (plain.clean && plain.tree &&
        (!rewritten.tree || markup::text_content(rewritten.tree->root()) != markup::text_content(plain.tree->root())))
        std::abort();
    walk(markup::parse_html(s));
    (void)markup::class_matches(s, "a b");
    return 0;
}
