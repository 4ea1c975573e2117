#include "core/text/xml_helpers.h"

#include <algorithm>
#include <cstring>

#include "core/text/xml_printer.h"

namespace {

const char* find_text(const char* p, const char* what) {
    const char* hit = std::strstr(p, what);
    return hit ? hit + std::strlen(what) : nullptr;
}

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters of element and attribute names, as RapidXML takes them: quotes
// are name characters, they delimit only attribute values.
bool is_element_name_char(char c) { return c && !is_xml_blank(c) && c != '/' && c != '>' && c != '?'; }
bool is_attribute_name_char(char c) {
    return is_element_name_char(c) && c != '!' && c != '<' && c != '=';
}

// Past a start tag whose name starts at p; `opens` is false for "/>". Null
// where RapidXML refuses the tag (its parse ends there).
const char* skip_start_tag(const char* p, bool& opens) {
    const char* name = p;
    while (is_element_name_char(*p)) ++p;
    if (p == name) return nullptr;
    while (is_xml_blank(*p)) ++p;
    while (is_attribute_name_char(*p)) {
        while (is_attribute_name_char(*p)) ++p;
        while (is_xml_blank(*p)) ++p;
        if (*p != '=') return nullptr;
        ++p;
        while (is_xml_blank(*p)) ++p;
        if (*p != '"' && *p != '\'') return nullptr;
        p = std::strchr(p + 1, *p);
        if (!p) return nullptr;
        ++p;
        while (is_xml_blank(*p)) ++p;
    }
    opens = *p == '>';
    if (opens) return p + 1;
    return p[0] == '/' && p[1] == '>' ? p + 2 : nullptr;
}

// Past the '>' ending a DOCTYPE whose name starts at p. RapidXML skips
// bracketed parts whole, '>' inside them included, so this does too.
const char* skip_doctype(const char* p) {
    for (; *p && *p != '>'; ++p) {
        if (*p != '[') continue;
        for (int depth = 1; depth > 0;) {
            ++p;
            if (!*p) return nullptr;
            if (*p == '[') ++depth;
            else if (*p == ']') --depth;
        }
    }
    return *p ? p + 1 : nullptr;
}

// RapidXML recurses once per nesting level, so a hostile text of deeply
// nested elements would exhaust the stack. This scan follows RapidXML's
// grammar for tags, comments, CDATA, DOCTYPEs and instructions, so it never
// counts fewer levels than RapidXML opens; it stops where RapidXML would
// refuse the text.
bool nesting_within_limit(const char* p, int limit) {
    // Each level opens with a '<': few of them need no closer look.
    const char* end = p + std::strlen(p);
    if (std::count(p, end, '<') <= limit) return true;
    int depth = 0;
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        const char* next;
        if (std::strncmp(p, "<!--", 4) == 0) next = find_text(p + 4, "-->");
        else if (std::strncmp(p, "<![CDATA[", 9) == 0) next = find_text(p + 9, "]]>");
        else if (std::strncmp(p, "<!DOCTYPE", 9) == 0 && is_xml_blank(p[9])) next = skip_doctype(p + 10);
        else if (p[1] == '?') next = find_text(p + 2, "?>");
        else if (p[1] == '!') next = find_text(p + 2, ">");
        else if (p[1] == '/') {
            if (depth > 0) --depth;
            next = find_text(p + 2, ">");
        } else {
            bool opens = false;
            next = skip_start_tag(p + 1, opens);
            if (next && opens && ++depth > limit) return false;
        }
        if (!next) return true;
        p = next;
    }
    return true;
}

template <int Flags>
bool parse_into(char* text, rapidxml::xml_document<char>& document) {
    try {
        document.parse<Flags>(text);
        return true;
    } catch (...) {
        return false;
    }
}

std::string unescape(const char* text) {
    static const struct {
        const char* entity;
        size_t size;
        char c;
    } entities[] = {{"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}};
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p;) {
        bool replaced = false;
        if (*p == '&') {
            for (const auto& e : entities) {
                if (std::strncmp(p, e.entity, e.size) == 0) {
                    out += e.c;
                    p += e.size;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += *p++;
    }
    return out;
}

std::string escape(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *p;
        }
    }
    return out;
}

}  // namespace

bool xml_parse_text(char* text, rapidxml::xml_document<char>& document, bool fast) {
    bool ok = text && text[0] == '<' && nesting_within_limit(text, xml_max_depth) &&
              (fast ? parse_into<xml_fast_parse_flags>(text, document)
                    : parse_into<xml_full_parse_flags>(text, document)) &&
              document.first_node() != nullptr;
    // Callers test the document too: a failed parse leaves no partial tree.
    if (!ok) document.clear();
    return ok;
}

bool xml_parse_text(const char* text, rapidxml::xml_document<char>& document) {
    // The fast set neither terminates strings nor translates entities, so
    // RapidXML does not write into the text.
    return xml_parse_text(const_cast<char*>(text), document, true);
}

bool xml_parse_string(std::string& text, rapidxml::xml_document<char>& document, bool fast) {
    return xml_parse_text(text.data(), document, fast);
}

void xml_print_node(const rapidxml::xml_node<char>& node, std::string& out) {
    xml_print(out, node, print_no_indenting);
}

std::string xml_print_node(const rapidxml::xml_node<char>& node) {
    std::string out;
    xml_print_node(node, out);
    return out;
}

bool is_valid_xml(const char* text) {
    if (!text || !nesting_within_limit(text, xml_max_depth)) return false;
    rapidxml::xml_document<char> document;
    return parse_into<xml_fast_parse_flags>(const_cast<char*>(text), document);
}

bool is_valid_xml(const std::string& text) { return is_valid_xml(text.c_str()); }

std::string xml_escape(const char* text) { return escape(text); }
std::string xml_escape(const std::string& text) { return escape(text.c_str()); }
std::string xml_unescape(const char* text) { return unescape(text); }
std::string xml_unescape(const std::string& text) { return unescape(text.c_str()); }
