/*
 * Exercises lib::markup, which parses XML and HTML text into a Tree whose elements are then
 * searched by tag or class and read as text. Most tests parse through the xml and html helpers,
 * find an element from the tree's root and compare its text; the failure tests call the parsers
 * directly and compare the start of the error message. Much of the XML part concerns entities: how
 * their text is read, when they fail the parse and how much text they may bring in. CPU time is
 * measured in several tests, because a correct answer that takes too long counts as a failure too.
 */
#include "lib/markup.hpp"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "clocks.hpp"

namespace markup = lib::markup;

namespace {

// EXPECT_TRUE is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns a Tree. After a failed parse the test is marked as failed and goes on with
// an empty Tree.
markup::Tree xml(const std::string& text) {
    auto tree = markup::parse_xml(text);
    EXPECT_TRUE(tree) << text << ": " << tree.error();
    return tree ? *tree : markup::Tree{};
}

markup::Tree html(const std::string& text) {
    auto tree = markup::parse_html(text);
    EXPECT_TRUE(tree) << text << ": " << tree.error();
    return tree ? *tree : markup::Tree{};
}

// Returns "(none)" for a missing attribute, so that it can be told from one that is present but
// empty. xmlGetProp hands over an allocated copy, which has to be released with xmlFree after it
// is copied into the string.
std::string attribute(markup::Element e, const char* name) {
    xmlChar* value = xmlGetProp(e.node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "(none)";
    xmlFree(value);
    return out;
}

// The text of the first <t> of an XML document.
std::string t_text(const std::string& doc) {
    // The tree stays in a local variable so that it outlives the element found in it.
    auto tree = xml(doc);
    return markup::text_content(markup::find(tree.root(), "t"));
}

// Gives an empty string when n is zero or negative.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// A single name matches when it is one of the attribute's names. A value of several names must
// equal the whole attribute, in the same order, once runs of white space are evened out: "a b"
// matches "a   b" but neither "b a" nor "a b c". Case counts, part of a name is no match, and an
// empty class matches nothing here.
TEST(Markup, ClassRule) {
    struct Case {
        const char* attr;
        const char* cls;
        bool want;
    } cases[] = {
        {"a", "a", true},
        {"a b", "a", true},
        {"a b", "b", true},
        {"a b", "a b", true},
        {"a   b", "a b", true},
        {"\n a\t\r\nb \f", "a b", true},
        {"b a", "a b", false},
        {"a b c", "a b", false},
        {"a b c", "a b c", true},
        {"a", "a b", false},
        {"A", "a", false},
        {"", "", false},
        {" ", "", false},
        {"ab", "a", false},
        {"a-b", "a", false},
        {"a\xC2\xA0"
         "b",
         "a", false},  // only HTML white space separates names
        {"medrelay-status-block-status is-ok", "medrelay-status-block-status is-ok", true},
        {"is-ok medrelay-status-block-status", "medrelay-status-block-status is-ok", false},
        {"medrelay-status-block-status is-ok extra", "medrelay-status-block-status is-ok", false},
        {"x medrelay-status-block-content y", "medrelay-status-block-content", true},
    };
    for (auto& c : cases) EXPECT_EQ(markup::class_matches(c.attr, c.cls), c.want) << '"' << c.attr << "\" ~ " << c.cls;
}

TEST(Markup, FindClassTakesTheFirstMatchInDocumentOrder) {
    auto tree = html(
        "<div class='a b c'>1</div><DIV class='b\n a'>2</DIV><div><div class='a b'>3</div></div>"
        "<div class='a b'>4</div><span class='a b'>5</span>");
    // The div with text 1 has an extra name and the one with text 2 has the names in the other
    // order. The match inside the third div comes before the later sibling 4, since document order
    // goes down into an element before it moves on.
    auto found = markup::find_class(tree.root(), "div", "a b");
    ASSERT_TRUE(found);
    EXPECT_EQ(markup::text_pieces(found), "3");
    EXPECT_EQ(markup::text_pieces(markup::find_class(tree.root(), "div", "c")), "1");
    EXPECT_FALSE(markup::find_class(tree.root(), "div", "d"));
    EXPECT_FALSE(markup::find_class(tree.root(), "p", "a"));
}

// text_content joins the text and CDATA of all descendants without trimming, and leaves out
// comments and processing instructions. References are decoded in ordinary text but not in CDATA,
// so "&amp;" inside CDATA stays five characters.
TEST(Markup, XmlTextContent) {
    struct Case {
        const char* doc;
        const char* want;  // text content of the first <t>
    } cases[] = {
        {"<r><t>plain</t></r>", "plain"},
        {"<r><t>  spaced\n </t></r>", "  spaced\n "},
        {"<r><t>a<b>b<c>c</c></b>d</t></r>", "abcd"},
        {"<r><t>a<!-- not me -->b</t></r>", "ab"},
        {"<r><t>a<![CDATA[<b>&amp;</b>]]>c</t></r>", "a<b>&amp;</b>c"},
        {"<r><t>&lt;&amp;&gt;&#65;&#x42;&quot;&apos;</t></r>", "<&>AB\"'"},
        {"<r><t>a<?pi data?>b</t></r>", "ab"},
        {"<r><t/></r>", ""},
        {"<r><t>caf\xC3\xA9 \xE2\x9C\x93</t></r>", "caf\xC3\xA9 \xE2\x9C\x93"},
    };
    for (auto& c : cases) EXPECT_EQ(t_text(c.doc), c.want) << c.doc;
}

// Unlike text_content, text_pieces strips each piece of text before joining and puts nothing
// between the pieces: "  Mail " and " down " become "Maildown". Script, style and template
// contents are left out, while noscript is kept. A no-break space is stripped at the ends of a
// piece but stays inside it.
TEST(Markup, HtmlTextPieces) {
    struct Case {
        const char* doc;
        const char* want;  // pieces of the first <li>
    } cases[] = {
        {"<ul><li>Mail service disrupted</li></ul>", "Mail service disrupted"},
        {"<ul><li>  Mail <b> down </b>\n</li></ul>", "Maildown"},
        {"<ul><li>a<!-- c -->b</li></ul>", "ab"},
        {"<ul><li>a<script>var x = 1;</script><style>p{}</style><template>t</template>b</li></ul>", "ab"},
        {"<ul><li>a<noscript>n</noscript></li></ul>", "an"},
        {"<ul><li>&auml;&amp;&#8364;&nbsp;x</li></ul>", "\xC3\xA4&\xE2\x82\xAC\xC2\xA0x"},
        {"<ul><li>&nbsp;x&nbsp;</li></ul>", "x"},  // no-break space is white space at the ends
        {"<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>", "abc"},
        {"<ul><li>   </li></ul>", ""},
        {"<ul><li>one<li>two</ul>", "one"},
    };
    for (auto& c : cases) {
        auto tree = html(c.doc);
        // find returns the outermost li where lists are nested, so its text covers the inner items
        // too. In the last case the second li closes the first, which leaves just "one".
        EXPECT_EQ(markup::text_pieces(markup::find(tree.root(), "li")), c.want) << c.doc;
    }
}

TEST(Markup, CaseAndPrefixRules) {
    auto x =
        xml("<rss xmlns:dc='urn:dc'><item><PubDate>1</PubDate><pubdate>2</pubdate><dc:pubDate>3</dc:pubDate>"
            "<pubDate>4</pubDate><x:title>5</x:title></item></rss>");
    auto item = markup::find(x.root(), "item");
    std::vector<std::string> got;
    // XML tag names are compared with their case but without their prefix, so dc:pubDate counts as
    // pubDate while PubDate and pubdate do not.
    for (auto& e : markup::find_all(item, "pubDate")) got.push_back(markup::text_content(e));
    EXPECT_EQ(got, (std::vector<std::string>{"3", "4"}));
    EXPECT_FALSE(markup::find(x.root(), "ITEM"));
    EXPECT_EQ(markup::text_content(markup::find(item, "title")), "5");  // undeclared prefix, still a title

    // In HTML the case of tag names is ignored, both in the document and in the search, but class
    // names still have to match exactly.
    auto h = html("<DIV CLASS='k'><Li>a</Li><LI>b</LI></DIV>");
    auto div = markup::find_class(h.root(), "div", "k");
    ASSERT_TRUE(div);
    EXPECT_TRUE(markup::find_class(h.root(), "DIV", "k"));
    EXPECT_FALSE(markup::find_class(h.root(), "div", "K"));
    EXPECT_EQ(markup::find_all(div, "li").size(), 2u);
    EXPECT_EQ(markup::find_all(div, "LI").size(), 2u);
}

TEST(Markup, FindAllIsDocumentOrderAndBelowOnly) {
    auto tree = xml("<item><a>1<item><a>2</a></item></a><a>3</a></item>");
    // root() stands above the document element: a search covers only what is below its start, and
    // yet the outer item is found from here.
    auto outer = markup::find(tree.root(), "item");
    std::vector<std::string> got;
    for (auto& e : markup::find_all(outer, "a")) got.push_back(markup::text_content(e));
    // The text of the first a includes the a nested inside it, which is then listed again as a
    // result of its own: "12", "2", "3".
    EXPECT_EQ(got, (std::vector<std::string>{"12", "2", "3"}));
    EXPECT_EQ(markup::find_all(tree.root(), "item").size(), 2u);
    EXPECT_EQ(markup::find_all(outer, "item").size(), 1u);  // not the node itself
    // An empty Element, which is what a search without a match gives, can be searched and read
    // without a check beforehand.
    EXPECT_FALSE(markup::find(markup::Element{}, "a"));
    EXPECT_EQ(markup::text_content(markup::Element{}), "");
}

// The input is taken as UTF-8 already. If the declared encoding were followed, the two bytes C3 A4
// would be read as two Latin-1 characters instead of one umlaut.
TEST(Markup, TextIsUtf8WhateverTheDocumentDeclares) {
    auto x = xml("<?xml version='1.0' encoding='ISO-8859-1'?><r><t>\xC3\xA4</t></r>");
    EXPECT_EQ(markup::text_content(markup::find(x.root(), "t")), "\xC3\xA4");
    auto h = html("<html><head><meta charset='iso-8859-1'></head><body><ul><li>\xC3\xA4</li></ul></body></html>");
    EXPECT_EQ(markup::text_pieces(markup::find(h.root(), "li")), "\xC3\xA4");
    auto h2 = html(
        "<html><head><meta http-equiv='Content-Type' content='text/html; charset=windows-1252'></head>"
        "<body><ul><li>\xE2\x82\xAC</li></ul></body></html>");
    EXPECT_EQ(markup::text_pieces(markup::find(h2.root(), "li")), "\xE2\x82\xAC");
}

TEST(Markup, BytesThatAreNoUtf8ComeBackAsTheyWere) {
    // FF and E9 are not valid UTF-8 here and must come back as single bytes, while the valid
    // umlaut between them stays whole. The literal is split after \xFF because the b that follows
    // would otherwise be read as a further hex digit.
    auto x =
        xml("<r><t>a\xFF"
            "b \xC3\xA4 \xE9</t><u>\xC3\xA4</u></r>");
    EXPECT_EQ(markup::text_content(markup::find(x.root(), "t")),
              "a\xFF"
              "b \xC3\xA4 \xE9");
    EXPECT_EQ(markup::text_content(markup::find(x.root(), "u")), "\xC3\xA4");
    // Stripping the spaces must not take the stray bytes at both ends with them.
    auto h = html("<ul><li> \x80x\xBF </li></ul>");
    EXPECT_EQ(markup::text_pieces(markup::find(h.root(), "li")), "\x80x\xBF");
    // A NUL does not end the document.
    std::string with_nul("<r><t>a\0b</t><u>c</u></r>", 25);
    // The explicit length of 25 keeps the part after the NUL, where a plain C string would end.
    // The NUL itself is read as U+FFFD, and the elements after it are still found.
    auto n = xml(with_nul);
    EXPECT_EQ(markup::text_content(markup::find(n.root(), "t")),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(markup::text_content(markup::find(n.root(), "u")), "c");
}

TEST(Markup, RecoversFromMalformedMarkup) {
    auto x = xml("<rss><item><title>A & B</title><item><title>C</rss>");
    auto items = markup::find_all(x.root(), "item");
    // The first item is never closed, so the second one lies inside it; find_all returns both. The
    // size has to be asserted before items[1] is read.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(markup::text_content(markup::find(items[1], "title")), "C");
    auto h = html("<div class=c><li>one<p>two</div></span><li>three");
    EXPECT_EQ(markup::find_all(h.root(), "li").size(), 2u);
}

TEST(Markup, ReferencesAfterARecoveredErrorStay) {
    auto x =
        xml("<rss><item><title>A & B</title></item><item><title>Tom &amp; Jerry &lt;x&gt; &quot;&apos;&#38;</title>"
            "<d><![CDATA[&amp;<!--]]>&amp;<!-- &amp; --><?p &amp; ?>&gt;</d><e a='&amp;'>&amp;</e></item></rss>");
    // Titles are collected first, then d, then e. The bare "&" in the first title is dropped,
    // which leaves two spaces in "A  B". In d the CDATA gives "&amp;<!--" unchanged, the
    // references give "&" and ">", and the comment and processing instruction give nothing.
    std::vector<std::string> got;
    for (const char* tag : {"title", "d", "e"})
        for (auto& e : markup::find_all(x.root(), tag)) got.push_back(markup::text_content(e));
    EXPECT_EQ(got, (std::vector<std::string>{"A  B", "Tom & Jerry <x> \"'&", "&amp;<!--&>", "&"}));
}

TEST(Markup, KeepingPredefinedReferencesChangesNoDocumentWithoutErrors) {
    // entity values keep "&amp;" for the entity's own reading, whatever markup they hold
    for (const char* doc : {
             "<!DOCTYPE r [<!ENTITY x \"<?\">]><r><![CDATA[ ?> &amp; ]]></r>",
             "<!DOCTYPE r [<!ENTITY e 'a&amp;b'><!ENTITY f \"&amp;#60;\">]><r>&e;&f;<![CDATA[&amp;]]></r>",
             "<r a='&amp;&quot;' b=\"]]>?>-->\"><?p <![CDATA[ ?>&amp;<!-- &lt; --><![CDATA[&gt;]]></r>",
         }) {
        // The two calls differ only in whether predefined references are kept, and must give the
        // same text. That is promised just for documents without errors, hence the assertion on
        // plain.clean. In the second document, &e; reads as "a&b" either way.
        auto plain = markup::detail::parse_xml(doc, false);
        auto kept = markup::detail::parse_xml(doc, true);
        ASSERT_TRUE(plain.clean && plain.tree && kept.tree) << doc;
        EXPECT_EQ(markup::text_content(kept.tree->root()), markup::text_content(plain.tree->root())) << doc;
    }
}

// Covers empty or non-XML input, nesting beyond 256 levels, entity growth and oversized text. The
// entities multiply by ten at each step: a is 10 bytes, b is 100, and i would be 1,000,000,000,
// far above the bound of 4194304.
TEST(Markup, Failures) {
    struct Case {
        bool is_xml;
        std::string doc;
        // Compared as a prefix, since line and column follow it. An empty string accepts any
        // message, as for the document with 20 million characters of text.
        std::string message_start;
    } cases[] = {
        {true, "", "Document is empty"},
        {true, "   \n", "Start tag expected, '<' not found"},
        {true, "no markup at all", "Start tag expected, '<' not found"},
        {true, "<r>" + repeat("<a>", 100000) + "</r>", "Excessive depth in document: 256"},
        {false, "<div>" + repeat("<div>", 100000), "Excessive depth in document: 256"},
        {true,
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
         "<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]><r><t>&i;</t></r>",
         "Entity references expand to more than 4194304 bytes"},
        {true, "<r><t>" + std::string(20'000'000, 'a') + "</t></r>", ""},
    };
    for (auto& c : cases) {
        const double cpu0 = cpu_seconds();
        auto tree = c.is_xml ? markup::parse_xml(c.doc) : markup::parse_html(c.doc);
        const double cpu = cpu_seconds() - cpu0;
        // Cut short because some of these documents are megabytes long and would flood the test
        // output.
        std::string shown = c.doc.substr(0, 40);
        ASSERT_FALSE(tree) << shown;
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        EXPECT_EQ(tree.error().rfind(c.message_start, 0), 0u) << shown << ": " << tree.error();
        EXPECT_NE(tree.error().find(", line "), std::string::npos) << tree.error();
        EXPECT_LT(cpu, 5) << shown;
    }
}

// For HTML these inputs succeed and give a tree with nothing to find, whereas parse_xml reports an
// error for an empty or blank document.
TEST(Markup, HtmlWithoutAnyElementIsAnEmptyPage) {
    for (const char* doc : {"", " \n\t", "<!-- nothing -->", "<!DOCTYPE html>", "<?php ?>"}) {
        auto tree = markup::parse_html(doc);
        ASSERT_TRUE(tree) << '"' << doc << "\": " << tree.error();
        EXPECT_FALSE(markup::find(tree->root(), "div")) << doc;
        EXPECT_EQ(markup::text_pieces(tree->root()), "") << doc;
    }
}

TEST(Markup, DeclaredEntitiesReadAsTheirText) {
    // The apostrophe in the comment and the "]>" inside the value of q must not be taken for an
    // opening quote or the end of the declarations. In m, "&#38;#60;" turns into "&#60;" when the
    // entity is declared and is read as "<" when the entity is used.
    const std::string decl =
        "<!DOCTYPE r [<!-- don't --><!ENTITY s 'Partial Outage'><!ENTITY m \"<b>x</b> &amp; &#38;#60; &s;\">"
        "<!ENTITY empty ''><!ENTITY q \"it's <?p ?> ]>\">]>";
    struct Case {
        const char* body;
        const char* want;  // text content of the first <t>
    } cases[] = {
        {"<r><t>API - &s;</t></r>", "API - Partial Outage"},
        {"<r><t>&m;</t></r>", "x & < Partial Outage"},  // markup, references and entities inside
        {"<r><t>a&empty;b</t></r>", "ab"},
        {"<r><t a='&s;'>&q;</t></r>", "it's  ]>"},
        // after a recovered error too, and "&amp;" of a declaration is kept for the entity's own reading
        {"<r><u>a & b</u><t>API - &s;</t></r>", "API - Partial Outage"},
        {"<r><u>a & b</u><t>&m; &amp;</t></r>", "x & < Partial Outage &"},
        // a reference to no declared entity is an error libxml2 recovers from by leaving it out
        {"<r><t>a&nbsp;b&s;</t></r>", "abPartial Outage"},
    };
    for (auto& c : cases) {
        auto tree = xml(decl + c.body);
        EXPECT_EQ(markup::text_content(markup::find(tree.root(), "t")), c.want) << c.body;
    }
    // declarations that are never used change nothing
    auto tree =
        xml("<!DOCTYPE r SYSTEM 'file:///etc/hostname' [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><r><t>a</t></r>");
    // External identifiers alone do no harm to the parse; it is a reference to such an entity that
    // fails it, as the next test shows.
    EXPECT_EQ(markup::text_content(markup::find(tree.root(), "t")), "a");
}

TEST(Markup, EntitiesThatCannotBeReadFailTheParse) {
    // a0 holds 10 bytes and each further level refers ten times to the one before, so a9 would
    // expand to 10,000,000,000 bytes.
    std::string levels = "<!ENTITY a0 \"" + std::string(10, 'x') + "\">";
    for (int i = 1; i < 10; ++i)
        levels += "<!ENTITY a" + std::to_string(i) + " \"" + repeat("&a" + std::to_string(i - 1) + ";", 10) + "\">";
    // In the "Billing &#38; Invoices" cases the character reference is replaced when the entity is
    // declared. Its text then holds a bare "&", which is not well-formed content and fails the
    // parse, although a bare "&" written directly in the document is recovered from.
    struct Case {
        std::string doc;
        std::string message_start;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><r><t>a&e;b</t></r>",
         "Entity 'e' is external and not loaded, line 1, column "},
        {"<!DOCTYPE r [<!ENTITY e PUBLIC '-//x//y' 'http://127.0.0.1:9/e'>]><r><t a='&e;'/></r>",
         "Entity 'e' is external and not loaded"},
        {"<!DOCTYPE r [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u.gif' NDATA n>]><r><t>&u;</t></r>",
         "Entity 'u' is external and not loaded"},
        // through an internal entity, and after a recovered error
        {"<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'><!ENTITY i 'in &e;'>]><r><t>&i;</t></r>",
         "Entity 'e' is external and not loaded"},
        {"<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><r><u>a & b</u><t>&e;</t></r>",
         "Entity 'e' is external and not loaded"},
        // a declared entity whose text is no well-formed content
        {"<!DOCTYPE r [<!ENTITY s 'Major <b>Outage'>]><r><t>API - &s;</t></r>",
         "Entity 's' failed to parse, line 1, column "},
        {"<!DOCTYPE r [<!ENTITY s 'x</b>'>]><r><u>&</u><t>&s;</t></r>", "Entity 's' failed to parse"},
        // a bare "&" fails it also where a reference follows
        {"<!DOCTYPE r [<!ENTITY inv 'Invoices'><!ENTITY bi 'Billing &#38; &inv;'>]><r><t>&bi;</t></r>",
         "Entity 'bi' failed to parse"},
        {"<!DOCTYPE r [<!ENTITY bi 'Billing &#38; Invoices'>]><r><u>&amp;</u><t>&bi;</t></r>",
         "Entity 'bi' failed to parse"},
        // loops and amplification past libxml2's limits, also where it goes on after them
        {"<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><r><t>&a;</t></r>", "Detected an entity reference loop"},
        {"<!DOCTYPE r [" + levels + "]><r><t>&a9;</t></r>", "Entity references expand to more than 4194304 bytes"},
        {"<!DOCTYPE r [<!ENTITY e '" + std::string(100000, 'x') + "'>]><r><t>" + repeat("&e;", 10000) + "</t></r>",
         "Entity references expand to more than 4194304 bytes"},
        {"<!DOCTYPE r [<!ENTITY e '" + std::string(100000, 'x') + "'>]><r><u>&</u><t>" + repeat("&e;", 10000) +
             "</t></r>",
         "Entity references expand to more than 4194304 bytes"},
    };
    // An expansion that libxml2 did not cut off would take minutes of CPU time.
    for (auto& c : cases) {
        const double cpu0 = cpu_seconds();
        auto tree = markup::parse_xml(c.doc);
        const double cpu = cpu_seconds() - cpu0;
        std::string shown = c.doc.substr(0, 80);
        // The streamed part is evaluated only if the assertion fails, which means that tree holds
        // a value there and can be dereferenced.
        ASSERT_FALSE(tree) << shown << ": " << markup::text_content(markup::find(tree->root(), "t")).substr(0, 80);
        EXPECT_EQ(tree.error().rfind(c.message_start, 0), 0u) << shown << ": " << tree.error();
        EXPECT_NE(tree.error().find(", line "), std::string::npos) << tree.error();
        EXPECT_LT(cpu, 10) << shown;
    }
}

// The limit on depth must not touch documents that are merely wide: 200,000 sibling items parse,
// and the last one is still complete.
TEST(Markup, LargeFlatDocuments) {
    std::string doc = "<rss>";
    for (int i = 0; i < 200000; ++i) doc += "<item><title>t</title></item>";
    doc += "</rss>";
    auto tree = xml(doc);
    auto items = markup::find_all(tree.root(), "item");
    ASSERT_EQ(items.size(), 200000u);
    EXPECT_EQ(markup::text_content(markup::find(items.back(), "title")), "t");
}

TEST(Markup, TextThatReferencesBringInIsBounded) {
    const std::string b20k = "<!DOCTYPE r [<!ENTITY a '" + std::string(20000, 'B') + "'>]>";
    // 100 elements with 250 references of 20,000 bytes each would bring in 500 million bytes
    // through attribute values alone.
    const std::string attrs = repeat("<x a='" + repeat("&a;", 250) + "'/>", 100);
    const std::string k1 = "<!DOCTYPE r [<!ENTITY k '" + std::string(1000, 'k') + "'>]>";
    // Content and attributes draw on one budget: 2,500,000 bytes from each side stay below 4194304
    // alone but exceed it together. In the nested case each h is worth 2,000 bytes, and 2,100
    // references make 4,200,000, just above the bound. Where k is declared after h was first
    // counted, h must be counted again with k's 10,000 bytes, or 250 uses would look small.
    struct Case {
        const char* what;
        std::string doc;
    } over[] = {
        {"attribute values", b20k + "<r>" + attrs + "<t>Major Outage</t></r>"},
        {"after a recovered error", b20k + "<r><u>&</u>" + attrs + "</r>"},
        {"content and attributes together",
         k1 + "<r><t>" + repeat("&k;", 2500) + "</t>" + repeat("<x a='" + repeat("&k;", 100) + "'/>", 25) + "</r>"},
        {"nested in attribute values", "<!DOCTYPE r [<!ENTITY k '" + std::string(1000, 'k') +
                                           "'><!ENTITY h '&k;&k;'>]><r>" +
                                           repeat("<x a='" + repeat("&h;", 10) + "'/>", 210) + "</r>"},
        // an entity counted in a default value before the one it names was declared
        {"declared after a first count", "<!DOCTYPE r [<!ENTITY h '&k;&k;'><!ATTLIST y a CDATA '&h;'><!ENTITY k '" +
                                             std::string(10000, 'k') + "'>]><r>" + repeat("<x a='&h;'/>", 250) +
                                             "</r>"},
        // markup builds a node for every copy, far more than its text
        {"markup many times",
         "<!DOCTYPE r [<!ENTITY e '" + repeat("<i/>", 1000) + "'>]><r>" + repeat("&e;", 1000) + "</r>"},
        {"attributes in markup",
         "<!DOCTYPE r [<!ENTITY e \"<i a='' b='' c='' d=''/>\">]><r>" + repeat("&e;", 20000) + "</r>"},
    };
    // The two markup cases would pass if only bytes of text were counted: 1,000 copies of 4,000
    // bytes are 4,000,000, and 20,000 copies of 24 bytes are 480,000. They fail because the
    // elements and attributes built for each copy count as well.
    for (auto& c : over) {
        const double cpu0 = cpu_seconds();
        auto tree = markup::parse_xml(c.doc);
        const double cpu = cpu_seconds() - cpu0;
        ASSERT_FALSE(tree) << c.what;
        // The documents contain no line break, so the line is 1 in every case; the column varies
        // and is left out of the comparison.
        EXPECT_EQ(tree.error().rfind("Entity references expand to more than 4194304 bytes, line 1, column ", 0), 0u)
            << c.what << ": " << tree.error();
        EXPECT_LT(cpu, 1) << c.what;
    }

    // within the bound
    auto small = xml("<!DOCTYPE r [<!ENTITY s 'Partial Outage'>]><r><x a='&s;' b='&s; &amp; &s;'/><t>&s;</t></r>");
    auto x = markup::find(small.root(), "x");
    ASSERT_TRUE(x);
    // References in attribute values are replaced by their text, next to predefined ones in the
    // same value.
    EXPECT_EQ(attribute(x, "a"), "Partial Outage");
    EXPECT_EQ(attribute(x, "b"), "Partial Outage & Partial Outage");
    EXPECT_EQ(markup::text_content(markup::find(small.root(), "t")), "Partial Outage");
    // 4,000 references of 1,000 bytes make 4,000,000, which still fits under 4194304.
    auto near = xml(k1 + "<r><t>" + repeat("&k;", 4000) + "</t></r>");
    EXPECT_EQ(markup::text_content(markup::find(near.root(), "t")).size(), 4'000'000u);
    // many references in one element take time in step with their number
    const double cpu0 = cpu_seconds();
    auto many = xml("<!DOCTYPE r [<!ENTITY k 'kkkkkkkkkk'>]><r><t>" + repeat("&k;", 400'000) + "</t></r>");
    EXPECT_EQ(markup::text_content(markup::find(many.root(), "t")), std::string(4'000'000, 'k'));
    // also when the text holds references to characters
    auto refs = xml("<!DOCTYPE r [<!ENTITY k 'a&amp;&#38;#38;'>]><r><t>" + repeat("&k;", 350'000) + "</t></r>");
    // Each k is stored as "a&amp;&#38;", 11 bytes, and reads as "a&&". The 350,000 copies
    // therefore bring in 3,850,000 bytes, within the bound.
    EXPECT_EQ(markup::text_content(markup::find(refs.root(), "t")), repeat("a&&", 350'000));
    // The one second covers both large documents above, including reading and comparing their
    // text.
    EXPECT_LT(cpu_seconds() - cpu0, 1);
    auto smile = xml("<!DOCTYPE r [<!ENTITY k '&#x263A;&#38;#x263A;&#38;#9786;&lt;'>]><r><t>&k;&k;</t></r>");
    // The same character arrives in three ways: decoded at the declaration, and left as a
    // hexadecimal or a decimal reference (263A hex is 9786) that is decoded at the use. "&lt;"
    // must come out as text and start no tag.
    EXPECT_EQ(markup::text_content(markup::find(smile.root(), "t")), repeat("\u263A\u263A\u263A<", 2));
    // text that is no plain text still reads as markup, or fails as before
    auto marked = xml("<!DOCTYPE r [<!ENTITY m 'a<b>b</b>&#38;#38;'>]><r><t>&m;&m;</t></r>");
    // Each reference builds its own b element, so using the entity twice gives two.
    EXPECT_EQ(markup::find_all(marked.root(), "b").size(), 2u);
    EXPECT_EQ(markup::text_content(markup::find(marked.root(), "t")), "ab&ab&");
    // XML does not allow "]]>" in character data, so this entity's text is not well-formed
    // content.
    EXPECT_FALSE(markup::parse_xml("<!DOCTYPE r [<!ENTITY c 'a ]]> b'>]><r><t>&c;</t></r>"));
    // a document larger than the bound may bring in as much as itself
    const std::string tens = "<!DOCTYPE r [<!ENTITY k 'kkkkkkkkkk'>]><r>" + std::string(5'000'000, ' ') + "<t>" +
                             repeat("&k;", 450'000) + "</t></r>";
    // The references bring in 4,500,000 bytes, more than 4194304, but the document itself is over
    // 6 million bytes long and so raises what is allowed.
    auto large = xml(tens);
    EXPECT_EQ(markup::text_content(markup::find(large.root(), "t")).size(), 4'500'000u);
}

// Each document breaks a tag or declaration and then uses references, CDATA or comments. A wrong
// idea of where the broken part ends would show in the text: "<?" in a quoted value, taken as a
// processing instruction, would swallow what follows. In the third case the reference gives "&",
// the CDATA gives "&amp;" unchanged and the last reference gives "&", together "&&amp;&".
TEST(Markup, ReferencesAndVerbatimTextWhereverATagOrDeclarationBreaks) {
    struct Case {
        const char* doc;
        const char* want;  // text content of the first <t>
    } cases[] = {
        // a "<" in a quoted value is an error libxml2 recovers from; the value starts nothing
        {"<r><i><link href='<?'>x</link><t>Billing &amp; Invoices - Major Outage</t></i></r>",
         "Billing & Invoices - Major Outage"},
        {"<r><i><link href=\"<?\">x</link><t>&lt;&amp;&gt;</t></i></r>", "<&>"},
        {"<r><i><link href='<?'>x</link><t>&amp;<![CDATA[&amp;]]><!-- &amp; -->&amp;<?p &amp; ?></t></i></r>",
         "&&amp;&"},
        // a quote of the other kind inside a value ends nothing
        {"<r><i><link href='\"<?' title=\"'\">x</link><t>&amp;</t></i></r>", "&"},
        // the tag ends at ">" outside its values, so what follows is read as usual
        {"<r><a b='>'><?p &amp;?>&amp;</a><t>x &amp; <![CDATA[&amp;]]></t></r>", "x & &amp;"},
        // an unclosed tag ends where the next one starts
        {"<r><a b=x <!-- &amp; --> <t>&amp;</t></r>", "&"},
        // a tag ends where its attributes break off: the quote after it is text
        {"<r><i><link href=a\"b>s</i><t><![CDATA[Billing &amp; Invoices]]> - Major Outage</t></r>",
         "Billing &amp; Invoices - Major Outage"},
        {"<r><a b='x'c='>s<t><![CDATA[&amp;]]><!-- ' -->&amp;</t></r>", "&amp;&"},
        // a "<" ends an attribute value and its tag, and may start a processing instruction
        {"<r><a b='<?p '>x ?><t>&amp;<![CDATA[&lt;]]></t></r>", "&&lt;"},
        // a document type declaration only precedes the root element
        {"<r><d>see <!DOCTYPE isn't here</d><t>Billing &amp; Invoices - Major Outage</t></r>",
         "Billing & Invoices - Major Outage"},
        {"<r><d><!DOCTYPE x [ <![CDATA[ > &amp; ]]></d><t>&lt;&amp;</t></r>", "<&"},
        // a declaration broken off before the root element
        {"<!DOCTYPE r '<r><t>&amp;<![CDATA[&amp;]]></t></r>", "&&amp;"},
    };
    for (auto& c : cases) EXPECT_EQ(t_text(c.doc), c.want) << c.doc;
}

// With an external subset or a parameter entity reference, XML no longer treats an undeclared
// entity as a well-formedness error, so dropping it cannot depend on that error being raised. All
// four heads must give the same result.
TEST(Markup, UndeclaredEntitiesDropOutAlsoWithAnUnreadDtd) {
    for (const char* head : {
             "",
             "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
             "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\">",
             "<!DOCTYPE rss SYSTEM 'file:///etc/r.dtd' [<!ENTITY s 'Major'>]>",
             "<!DOCTYPE rss [<!ENTITY % p 'x'>%p;]>",
         }) {
        auto tree =
            xml(std::string(head) + "<rss><t a='&nbsp;&amp;'>API&nbsp;- Major Outage &amp; &lt;x&gt;</t></rss>");
        auto t = markup::find(tree.root(), "t");
        // Nothing takes the place of the dropped reference, not even a space, so "API&nbsp;-"
        // becomes "API-". The attribute value follows the same rule and keeps just the "&".
        EXPECT_EQ(markup::text_content(t), "API- Major Outage & <x>") << head;
        EXPECT_EQ(attribute(t, "a"), "&") << head;
    }
}
