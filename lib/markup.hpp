#pragma once
// Element trees of XML (with recovery) and lenient HTML, on libxml2: search by tag name and
// class, and the two ways of reading an element's text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

struct _xmlDoc;
struct _xmlNode;

namespace lib::markup {

inline constexpr const char* VERSION = "2025030801";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

enum class Kind { xml, html };

// An element of a tree, or none (false). Valid while its tree lives.
struct Element {
    const _xmlNode* node = nullptr;
    Kind kind = Kind::xml;
    bool carried = false;  // the text held bytes that are no UTF-8 (see parse_xml)
    explicit operator bool() const { return node != nullptr; }
};

struct Tree {
    std::shared_ptr<_xmlDoc> doc;
    Kind kind = Kind::xml;
    bool carried = false;
    // The document itself: everything in the tree is below it.
    Element root() const;
};

// The text is UTF-8 whatever an XML declaration or meta tag names; a byte that is no part of
// UTF-8 comes back unchanged in the texts read from the tree. No DTD, external entity or
// network access. An entity the document declares reads as its text; a reference to an
// external entity fails the parse, and one to an entity declared nowhere in the text drops
// out. Fails with the parser's message (", line N, column M" appended) when no tree comes out
// (for XML: no tree with an element), when references would bring in more than 4 MiB of text
// (or more than the document's size, if larger), or when the parser gave up on a resource
// limit (nesting, text size, entity loops and amplification) rather than recovered.
Result<Tree> parse_xml(std::string_view text);
Result<Tree> parse_html(std::string_view text);

// Elements named `tag` below `below` at any depth, in document order. Names are compared
// without a namespace prefix, exactly for XML and ignoring ASCII case for HTML.
std::vector<Element> find_all(Element below, std::string_view tag);
Element find(Element below, std::string_view tag);
// The first element named `tag` below `below` whose class attribute matches `cls`.
Element find_class(Element below, std::string_view tag, std::string_view cls);

// The class rule: one of the class names equals `cls`, or, with more than one name and none
// equal, the names joined by single blanks equal it. Names are split at HTML white space.
bool class_matches(std::string_view class_attr, std::string_view cls);

// All character data below the element, CDATA included, comments and processing
// instructions not, joined as it stands.
std::string text_content(Element e);
// Each piece of character data below the element trimmed, empty pieces dropped, the rest
// joined with nothing between; comments and the content of script, style and template
// elements do not count.
std::string text_pieces(Element e);

namespace detail {
// An XML parse as parse_xml makes it, or (`keep_predefined` false) as libxml2 reads it
// plainly, dropping references to predefined entities once it has recovered from an error;
// and whether libxml2 met no error at all. For the fuzz target, which compares the two.
struct PlainParse {
    Result<Tree> tree;
    bool clean = false;
};
PlainParse parse_xml(std::string_view text, bool keep_predefined);
}  // namespace detail

}  // namespace lib::markup
