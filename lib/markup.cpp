#include "lib/markup.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/chvalid.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/unicode.hpp"

namespace lib::markup {

namespace {

// Bytes that are no part of UTF-8 travel through the parser as the private-use code points
// U+10FF80..U+10FFFF (libxml2 would otherwise switch the rest of the document to Latin-1),
// and NUL, which libxml2 takes for the end of the input, as U+FFFD.
constexpr char32_t CARRIED_BASE = 0x10FF00;

// The most text that entity references may bring into a document (content and attribute
// values together), unless the document itself is larger.
constexpr std::size_t ENTITY_TEXT_BOUND = 4u << 20;
// What a "<" or "=" of an entity's markup counts towards that bound: about the size of the
// node or attribute libxml2 builds for it in each copy, which far outweighs its text.
constexpr std::size_t NODE_COST = 128;

// The text as the parser gets it: `text` itself, or `buf` when a byte had to be carried.
// `carried` tells whether any byte had to be carried.
std::string_view prepare(std::string_view text, std::string& buf, bool& carried) {
    carried = false;
    bool copying = false;
    auto copy_upto = [&](std::size_t i) {
        if (copying) return;
        buf.reserve(text.size() + text.size() / 16 + 16);
        buf.assign(text.substr(0, i));
        copying = true;
    };
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80 && c != '\0') {
            if (copying) buf += c;
            ++i;
            continue;
        }
        CodePoint cp = next_cp(text, i);
        if (cp.carried) {
            copy_upto(i);
            carried = true;
            append_utf8(buf, CARRIED_BASE + static_cast<unsigned char>(c));
        } else if (c == '\0') {
            copy_upto(i);
            buf += "\xEF\xBF\xBD";
        } else if (copying) {
            buf.append(text.substr(i, cp.len));
        }
        i += cp.len;
    }
    return copying ? std::string_view(buf) : text;
}

// Puts carried bytes back in place of their stand-ins.
std::string restore(std::string s, bool carried) {
    if (!carried) return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        if (u(i) == 0xF4 && i + 3 < s.size() && u(i + 1) == 0x8F && (u(i + 2) == 0xBE || u(i + 2) == 0xBF) &&
            (u(i + 3) & 0xC0) == 0x80) {
            out += static_cast<char>(0x80 + (((u(i + 2) & 1) << 6) | (u(i + 3) & 0x3F)));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

void ignore_error(void*, xmlErrorPtr) {}
void ignore_generic(void*, const char*, ...) {}

// Nothing outside the text is ever read: no DTD, no external entity, no network.
xmlParserInputPtr refuse_entity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void quiet_parser() {
    xmlSetStructuredErrorFunc(nullptr, ignore_error);
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
    xmlSetExternalEntityLoader(refuse_entity);
}

std::string at(std::string msg, int line, int column) {
    return msg + ", line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string error_text(xmlParserCtxtPtr ctxt, const char* fallback) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    if (!e) return fallback;
    return at(e->message ? std::string(strip(e->message)) : fallback, e->line, e->int2);
}

// What one XML parse learns about its entities while libxml2 runs. libxml2 calls back with
// its own context only (entity text is parsed in a context of its own), so the parse in
// progress on this thread keeps it here.
struct EntityWatch {
    xmlParserCtxtPtr document = nullptr;  // the context of the document itself
    bool keep_predefined = true;
    std::string failure;  // the first reason the text cannot be read as the document says
    bool errors = false;  // libxml2 met an error, recovered or not
    // The text that references have brought in so far, and its bound.
    std::size_t brought = 0;
    std::size_t bound = 0;
    // Expanded sizes of declared entities, valid while the number of declarations stays.
    std::unordered_map<const xmlEntity*, std::size_t> sizes;
    std::size_t declared = 0;
    // Stand-ins for entities of plain text (see get_entity), with their text as characters.
    struct Characters {
        xmlEntity stand_in;
        std::string text;
    };
    std::unordered_map<const xmlEntity*, std::optional<Characters>> plain_text;  // empty: not plain
};
thread_local EntityWatch* watch = nullptr;

void record_failure(std::string msg) {
    if (watch && watch->failure.empty()) watch->failure = std::move(msg);
}

void on_error(void* ctx, xmlErrorPtr e) {
    if (!watch || !e || e->level < XML_ERR_ERROR) return;
    watch->errors = true;
    auto failure = [&] {
        record_failure(at(e->message ? std::string(strip(e->message)) : "Entity", e->line, e->int2));
    };
    // An entity loop or an expansion past libxml2's amplification limit: libxml2 recovers
    // by leaving the rest of the entity out, and that is no longer the document's text.
    if (e->code == XML_ERR_ENTITY_LOOP) failure();
    // A declared entity whose text is no well-formed content ("failed to parse") would read
    // as nothing; an entity that is not declared at all is an error libxml2 recovers from.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (e->code == XML_ERR_UNDECLARED_ENTITY && e->str1 && ctxt && ctxt->myDoc &&
        xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(e->str1)))
        failure();
}

std::string entity_position(void* ctx, std::string msg) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return ctxt && ctxt->input ? at(std::move(msg), ctxt->input->line, ctxt->input->col) : msg;
}

bool is_name_char(unsigned char c) {
    return c >= 0x80 || c == '_' || c == ':' || c == '-' || c == '.' || static_cast<unsigned>(c - '0') < 10u ||
           static_cast<unsigned>((c | 0x20) - 'a') < 26u;
}

// The most text one reference to `ent` brings in: its own text with each reference in it to
// a declared entity counted at that entity's size. A chain deeper than libxml2 follows
// counts as more than any bound; a loop counts nothing more, as libxml2 stops at it.
std::size_t expanded_size(const xmlEntity* ent, int depth = 0) {
    constexpr std::size_t UNBOUNDED = SIZE_MAX / 2;
    if (depth > 64) return UNBOUNDED;
    auto [it, fresh] = watch->sizes.try_emplace(ent, 0);
    if (!fresh) return it->second;
    std::string_view text = ent->content ? reinterpret_cast<const char*>(ent->content) : "";
    std::size_t size = text.size();
    if (text.find('<') != std::string_view::npos)
        for (char c : text) size += c == '<' || c == '=' ? NODE_COST : 0;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos && size < UNBOUNDED;
         amp = text.find('&', amp + 1)) {
        std::size_t end = amp + 1;
        while (end < text.size() && is_name_char(static_cast<unsigned char>(text[end]))) ++end;
        if (end == amp + 1 || end >= text.size() || text[end] != ';') continue;
        std::string name(text.substr(amp + 1, end - amp - 1));
        const xmlEntity* inner =
            xmlGetDocEntity(watch->document->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
        if (inner && inner->etype == XML_INTERNAL_GENERAL_ENTITY)
            size = std::min(UNBOUNDED, size + expanded_size(inner, depth + 1));
    }
    watch->sizes[ent] = size;
    return size;
}

// The text an entity's text stands for when it holds no markup and no reference but to
// characters and predefined entities; nothing when anything in it would read otherwise or
// fail, so libxml2 reads it as usual.
std::optional<std::string> as_characters(std::string_view text) {
    if (text.find('<') != std::string_view::npos || text.find("]]>") != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view ref = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (ref.empty()) return std::nullopt;
        if (ref[0] != '#') {
            const xmlEntity* predefined =
                xmlGetPredefinedEntity(reinterpret_cast<const xmlChar*>(std::string(ref).c_str()));
            if (!predefined) return std::nullopt;
            out += reinterpret_cast<const char*>(predefined->content);
            continue;
        }
        if (ref.size() < 2) return std::nullopt;
        const bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        char32_t cp = 0;
        for (char d : digits) {
            int v = d >= '0' && d <= '9'                            ? d - '0'
                    : hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10
                                                                    : -1;
            if (v < 0) return std::nullopt;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
        }
        if (!xmlIsCharQ(cp)) return std::nullopt;
        append_utf8(out, cp);
    }
    return out;
}

// Counts the text a reference to `ent` brings in, before libxml2 builds it: libxml2 bounds
// the amplification of entities in content but not in attribute values, and keeps every
// attribute. Nested references are counted again where libxml2 looks them up, so the count
// errs on the high side.
bool within_bound(xmlParserCtxtPtr ctxt, const xmlEntity* ent) {
    const xmlDoc* doc = watch->document->myDoc;
    std::size_t declared =
        doc && doc->intSubset && doc->intSubset->entities
            ? static_cast<std::size_t>(xmlHashSize(static_cast<xmlHashTablePtr>(doc->intSubset->entities)))
            : 0;
    if (declared != watch->declared) {
        // a declaration since the last count may change the size of an entity counted before
        watch->sizes.clear();
        watch->declared = declared;
    }
    watch->brought = std::min(SIZE_MAX / 2, watch->brought + expanded_size(ent));
    if (watch->brought <= watch->bound) return true;
    record_failure(
        entity_position(ctxt, "Entity references expand to more than " + std::to_string(watch->bound) + " bytes"));
    return false;
}

xmlEntityPtr get_entity(void* ctx, const xmlChar* name) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (watch && !watch->failure.empty()) {
        xmlStopParser(ctxt);
        return nullptr;
    }
    if (!watch) return xmlSAX2GetEntity(ctx, name);
    // Once libxml2 has recovered from an error in the document it drops every later entity
    // reference, predefined ones too; their text is still the document's text. Within an
    // entity's own text an error fails that entity, and so the parse.
    bool in_document = ctxt == watch->document;
    if (watch->keep_predefined) {
        if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) {
            if (in_document) ctxt->wellFormed = 1;
            // libxml2 counted the reference once more for asking here; its own checks stay as they were
            if (ctxt->nbentities > 0) --ctxt->nbentities;
            return predefined;
        }
    }
    xmlEntityPtr ent = xmlSAX2GetEntity(ctx, name);
    if (!ent) return ent;
    if (ent->etype == XML_INTERNAL_GENERAL_ENTITY) {
        if (!within_bound(ctxt, ent)) {
            xmlStopParser(ctxt);
            return nullptr;
        }
        if (in_document) ctxt->wellFormed = 1;
        // libxml2 appends each copy of an entity's text to the text before it anew, which takes
        // time with the square of the references in one element; text it takes as characters
        // grows in place. An entity of plain text reads the same either way in content (in an
        // attribute value libxml2 would take the first character of a predefined one only).
        if (ctxt->instate == XML_PARSER_CONTENT) {
            auto [it, fresh] = watch->plain_text.try_emplace(ent);
            std::optional<EntityWatch::Characters>& plain = it->second;
            if (fresh)
                if (auto text = as_characters(ent->content ? reinterpret_cast<const char*>(ent->content) : "")) {
                    plain.emplace(EntityWatch::Characters{*ent, std::move(*text)});
                    xmlEntity& stand_in = plain->stand_in;
                    stand_in.etype = XML_INTERNAL_PREDEFINED_ENTITY;
                    stand_in.children = stand_in.last = nullptr;
                    stand_in.content = reinterpret_cast<xmlChar*>(plain->text.data());
                    stand_in.length = static_cast<int>(plain->text.size());
                }
            if (plain) return &plain->stand_in;
        }
    } else if (ent->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY || ent->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
        // Never loaded, so its text is unknown: no reading of the document without it is sound.
        record_failure(entity_position(
            ctx, "Entity '" + std::string(reinterpret_cast<const char*>(name)) + "' is external and not loaded"));
        xmlStopParser(ctxt);
    }
    return ent;
}

// libxml2 hands over a reference to an entity it did not find declared this way when the
// document names a DTD outside the text, never loaded: the reference drops out, as it does
// in a document without one.
void drop_reference(void*, const xmlChar*) {}

detail::PlainParse parse(std::string_view text, Kind kind, bool keep_predefined = true) {
    quiet_parser();
    Tree tree;
    tree.kind = kind;
    std::string buf;
    std::string_view input = prepare(text, buf, tree.carried);
    if (input.size() > INT_MAX) return {fail("Document too large")};

    xmlParserCtxtPtr ctxt = kind == Kind::xml ? xmlNewParserCtxt() : htmlNewParserCtxt();
    if (!ctxt) return {fail("out of memory")};
    xmlDocPtr doc;
    EntityWatch entities;
    entities.document = ctxt;
    entities.keep_predefined = keep_predefined;
    entities.bound = std::max(ENTITY_TEXT_BOUND, input.size());
    if (kind == Kind::xml) {
        // Entities the document declares are read as their text, within a bound and within
        // libxml2's limits of amplification and depth; anything else (see get_entity) fails
        // the parse. XML_PARSE_OLDSAX has libxml2 ask get_entity for predefined entities too.
        ctxt->sax->getEntity = get_entity;
        ctxt->sax->reference = drop_reference;
        ctxt->sax->serror = on_error;
        watch = &entities;
        doc = xmlCtxtReadMemory(ctxt, input.data(), static_cast<int>(input.size()), nullptr, "UTF-8",
                                XML_PARSE_RECOVER | XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC |
                                    (keep_predefined ? XML_PARSE_OLDSAX : 0));
        watch = nullptr;
    } else {
        doc = htmlCtxtReadMemory(
            ctxt, input.data(), static_cast<int>(input.size()), nullptr, "UTF-8",
            HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    }
    tree.doc.reset(doc, [](xmlDocPtr d) { xmlFreeDoc(d); });
    // A parser that stopped on a limit (nesting, text size, entity loops, memory) gave up
    // instead of recovering: what it read so far is not the document.
    bool gave_up = ctxt->disableSAX != 0;
    // A lenient HTML parse of text without any element (empty, blanks, a lone comment) is an
    // empty page, not a failure; XML needs its root element.
    bool has_tree = doc && (kind == Kind::html || xmlDocGetRootElement(doc));
    detail::PlainParse result{tree, !entities.errors};
    if (!entities.failure.empty())
        result.tree = fail(entities.failure);
    else if (gave_up || !has_tree)
        result.tree = fail(error_text(ctxt, "Document is empty"));
    if (kind == Kind::xml)
        xmlFreeParserCtxt(ctxt);
    else
        htmlFreeParserCtxt(ctxt);
    return result;
}

bool is_container(const xmlNode* n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

// The node after `cur` in document order below `top`, stepping into `cur`'s children only
// when `descend`; null at the end. Iterative, so no depth can exhaust the stack, and never
// into entity references, whose children belong to the entity's declaration.
const xmlNode* next_node(const xmlNode* cur, const xmlNode* top, bool descend) {
    if (descend && is_container(cur) && cur->children) return cur->children;
    while (cur && cur != top) {
        if (cur->next) return cur->next;
        cur = cur->parent;
    }
    return nullptr;
}

bool equal_name(std::string_view a, std::string_view b, Kind kind) {
    return kind == Kind::xml ? a == b : iequals_ascii(a, b);
}

std::string_view local_name(const xmlNode* n) {
    std::string_view name = n->name ? reinterpret_cast<const char*>(n->name) : "";
    if (std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name;
}

bool is_named(const xmlNode* n, std::string_view tag, Kind kind) {
    return n->type == XML_ELEMENT_NODE && equal_name(local_name(n), tag, kind);
}

Element wrap(const Element& from, const xmlNode* n) {
    return Element{n, from.kind, from.carried};
}

std::string class_attribute(const xmlNode* n, Kind kind) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (!a->name || !equal_name(reinterpret_cast<const char*>(a->name), "class", kind)) continue;
        std::string value;
        for (const xmlNode* c = a->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && c->content) value += reinterpret_cast<const char*>(c->content);
        return value;
    }
    return {};
}

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_skipped_in_pieces(const xmlNode* n) {
    return n->type == XML_ELEMENT_NODE && (is_named(n, "script", Kind::html) || is_named(n, "style", Kind::html) ||
                                           is_named(n, "template", Kind::html));
}

bool is_text(const xmlNode* n) {
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

}  // namespace

Element Tree::root() const {
    return Element{reinterpret_cast<const _xmlNode*>(doc.get()), kind, carried};
}

Result<Tree> parse_xml(std::string_view text) {
    return parse(text, Kind::xml).tree;
}
Result<Tree> parse_html(std::string_view text) {
    return parse(text, Kind::html).tree;
}

namespace detail {
PlainParse parse_xml(std::string_view text, bool keep_predefined) {
    return parse(text, Kind::xml, keep_predefined);
}
}  // namespace detail

std::vector<Element> find_all(Element below, std::string_view tag) {
    std::vector<Element> out;
    if (!below) return out;
    for (const xmlNode* n = next_node(below.node, below.node, true); n; n = next_node(n, below.node, true))
        if (is_named(n, tag, below.kind)) out.push_back(wrap(below, n));
    return out;
}

Element find(Element below, std::string_view tag) {
    if (!below) return {};
    for (const xmlNode* n = next_node(below.node, below.node, true); n; n = next_node(n, below.node, true))
        if (is_named(n, tag, below.kind)) return wrap(below, n);
    return {};
}

Element find_class(Element below, std::string_view tag, std::string_view cls) {
    if (!below) return {};
    for (const xmlNode* n = next_node(below.node, below.node, true); n; n = next_node(n, below.node, true))
        if (is_named(n, tag, below.kind) && class_matches(restore(class_attribute(n, below.kind), below.carried), cls))
            return wrap(below, n);
    return {};
}

bool class_matches(std::string_view class_attr, std::string_view cls) {
    std::vector<std::string_view> names;
    std::size_t i = 0;
    while (i < class_attr.size()) {
        while (i < class_attr.size() && is_html_space(class_attr[i])) ++i;
        std::size_t start = i;
        while (i < class_attr.size() && !is_html_space(class_attr[i])) ++i;
        if (i > start) names.push_back(class_attr.substr(start, i - start));
    }
    for (auto name : names)
        if (name == cls) return true;
    if (names.size() < 2) return false;
    std::string joined(names[0]);
    for (std::size_t k = 1; k < names.size(); ++k) joined.append(" ").append(names[k]);
    return joined == cls;
}

std::string text_content(Element e) {
    std::string out;
    if (!e) return out;
    for (const xmlNode* n = next_node(e.node, e.node, true); n; n = next_node(n, e.node, true))
        if (is_text(n) && n->content) out += reinterpret_cast<const char*>(n->content);
    return restore(std::move(out), e.carried);
}

std::string text_pieces(Element e) {
    std::string out;
    if (!e) return out;
    const xmlNode* top = e.node;
    for (const xmlNode* n = next_node(top, top, true); n; n = next_node(n, top, !is_skipped_in_pieces(n)))
        if (is_text(n) && n->content) out += strip(reinterpret_cast<const char*>(n->content));
    return restore(std::move(out), e.carried);
}

}  // namespace lib::markup
