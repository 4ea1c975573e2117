/*
 * Makes, parses and prints version-4 ids, makes and checks listener ids, and reads both kinds out
 * of XML messages. Both generators draw their bytes from fill_random. The three XML readers share
 * visit_elements, and the value their callback returns decides whether the search goes on. Bad
 * input is reported through the result, as a nil id, an empty string or false.
 */
#include "tdns/ids/unique_id.h"

#include <sys/random.h>

#include <cstring>
#include <functional>

#include "core/text/xml_helpers.h"

namespace vyn::tdns {

namespace {

// getrandom may deliver fewer bytes than asked, so p and n move on by what arrived. The function
// returns only once the whole buffer is filled.
void fill_random(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got <= 0) continue;  // interrupted: the kernel source never runs dry once seeded
        p += got;
        n -= size_t(got);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls f for each element named name, depth first, until f returns false.
void visit_elements(const char* name, const char* text, const std::function<bool(rapidxml::xml_node<char>*)>& f) {
    if (!text) return;
    // rapidxml nodes point into the parsed text instead of owning it, so copy and doc must outlive
    // the walk, and a callback has to copy whatever it keeps.
    std::string copy(text);
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(copy, doc, false)) return;
    std::function<bool(rapidxml::xml_node<char>*)> walk = [&](rapidxml::xml_node<char>* n) {
        for (; n; n = n->next_sibling()) {
            if (n->type() != rapidxml::node_element) continue;
            // A false from f passes up through every level of the recursion and ends the whole
            // search. After true, the children of a matching element are searched too.
            if (std::strcmp(n->name(), name) == 0 && !f(n)) return false;
            if (!walk(n->first_node())) return false;
        }
        return true;
    };
    // Starting at the first node also covers its siblings, so a message may have several top-level
    // elements.
    walk(doc.first_node());
}

}  // namespace

unique_id unique_id::generate() {
    unique_id id;
    fill_random(id.bytes.data(), id.bytes.size());
    // Keeps the low four bits and sets the version digit: 0xAB becomes 0x4B.
    id.bytes[6] = uint8_t((id.bytes[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the variant, so 0xFF becomes 0xBF.
    id.bytes[8] = uint8_t((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

unique_id unique_id::parse(const std::string& text) {
    if (text.size() != 36) return {};
    unique_id id;
    size_t b = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return {};
            ++i;
            continue;
        }
        // Each group between hyphens has an even number of digits, so i + 1 stays inside the group
        // and the text. "4f" gives 4 << 4 | 15 = 0x4F.
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        id.bytes[b++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    // The version digit is exactly '4'; the variant digit 8, 9, a or b.
    if (text[14] != '4' || !id.is_v4()) return {};
    return id;
}

std::string unique_id::to_string() const {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string make_listener_id() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    while (out.size() < listener_id_length) {
        // On average 62 of 64 bytes pass the test below, so a second round is common.
        uint8_t r[64];
        fill_random(r, sizeof r);
        for (uint8_t v : r)
            if (v < 248 && out.size() < listener_id_length) out += alphabet[v % 62];  // 248 = 4 * 62: no bias
    }
    return out;
}

bool is_listener_id(const std::string& text) {
    if (text.size() != listener_id_length) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

unique_id id_from_xml(const char* element, const char* text) {
    unique_id out;
    visit_elements(element, text, [&](rapidxml::xml_node<char>* n) {
        // The first match decides: if its text does not parse, the result is nil even when a later
        // element holds a good id.
        out = unique_id::parse(n->value());
        return false;
    });
    return out;
}

std::vector<unique_id> ids_from_xml(const char* element, const char* text) {
    std::vector<unique_id> out;
    visit_elements(element, text, [&](rapidxml::xml_node<char>* n) {
        // Text that does not parse stays in the result as a nil id, one entry per element.
        out.push_back(unique_id::parse(n->value()));
        return true;
    });
    return out;
}

std::string listener_id_from_xml(const char* element, const char* text) {
    std::string out;
    visit_elements(element, text, [&](rapidxml::xml_node<char>* n) {
        if (n->value_size() == listener_id_length) out.assign(n->value(), n->value_size());
        return false;
    });
    return out;
}

}  // namespace vyn::tdns
