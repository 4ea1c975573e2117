/*
 * Translates a colour description between three forms: the XML element, H.273 code points and the
 * small field codes held in color_info. Both ways in, parse and from_h273, settle the transfer
 * first, because H.273 code 9 for primaries or matrix means BT.2020 or BT.2100 depending on it.
 * Values that are not recognised become 0, unspecified, and do not fail the whole read. The name
 * tables are indexed by field code and serve both reading and writing.
 */
#include "core/color/color_info.h"

#include <cstring>

#include "core/text/xml_helpers.h"

namespace {

// The position in the table is the field code, so the order must not change. The matrix uses this
// table too. Slot 0 is null and must not be turned into a string: name_of demands code > 0 and
// code_of starts at 1.
const char* const primaries_names[] = {nullptr, "bt_601", "bt_709", "bt_2020", "bt_2100"};
const char* const transfer_names[] = {nullptr, "bt_601", "bt_709", "bt_2020", "bt_2100_hlg", "bt_2100_pq"};

template <size_t N>
std::string name_of(const char* const (&names)[N], int32_t code, bool empty_when_unknown) {
    if (code > 0 && static_cast<size_t>(code) < N) return names[code];
    return empty_when_unknown ? std::string() : std::string("unspecified");
}

// Returns -1 rather than 0 for an unknown name, so that parse can go on to try the text as a
// number.
template <size_t N>
int32_t code_of(const char* const (&names)[N], const std::string& value) {
    for (size_t i = 1; i < N; ++i)
        if (value == names[i]) return static_cast<int32_t>(i);
    return -1;
}

// Decimal digits only; a run too long for any code point saturates to a
// value that maps to nothing.
bool read_code(const std::string& value, uint32_t& code) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return false;
    code = 0;
    // Growth stops once the value passes 100000, so it cannot exceed 1000009 and never overflows:
    // "99999999999" stays at 999999.
    for (char c : value) code = code > 100000 ? code : code * 10 + static_cast<uint32_t>(c - '0');
    return true;
}

// The two orders differ at the end: 16 (PQ) is field code 5 and 18 (HLG) is 4.
int32_t transfer_from_h273(uint32_t t) {
    switch (t) {
    case 1: return 2;
    case 6: return 1;
    case 14: case 15: return 3;
    case 16: return 5;
    case 18: return 4;
    default: return 0;
    }
}

// Code 9 (BT.2020/BT.2100) is told apart by the transfer already read.
int32_t wide_from_transfer(int32_t transfer) {
    if (transfer == 0 || transfer == 3) return 3;
    if (transfer == 4 || transfer == 5) return 4;
    // A bt_601 or bt_709 transfer contradicts code 9, so the field stays unspecified.
    return 0;
}

int32_t matrix_from_h273(uint32_t m, int32_t transfer) {
    switch (m) {
    case 1: return 2;
    case 5: case 6: return 1;
    // Code 10 is the constant-luminance BT.2020 matrix; it needs no look at the transfer.
    case 10: return 3;
    case 9: return wide_from_transfer(transfer);
    default: return 0;
    }
}

int32_t primaries_from_h273(uint32_t p, int32_t transfer) {
    switch (p) {
    case 1: return 2;
    case 5: case 6: return 1;
    case 9: return wide_from_transfer(transfer);
    default: return 0;
    }
}

// An absent attribute and an empty one both give the empty string, which parse takes as not given.
std::string attribute(const rapidxml::xml_node<char>& node, const char* name) {
    const rapidxml::xml_attribute<char>* a = node.first_attribute(name);
    return a ? std::string(a->value(), a->value_size()) : std::string();
}

}  // namespace

bool color_info::parse(const char* text, const char* container) {
    // Set before the early returns, so a failed parse leaves the object missing and with its
    // fields cleared. reset() itself does not touch missing_.
    missing_ = 1;
    reset();
    if (!text || !*text) return false;
    // rapidxml can leave names and values pointing into the text it parsed, so this copy is
    // declared before doc and outlives it.
    std::string copy = text;
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(copy, doc, false)) return false;
    const rapidxml::xml_node<char>* root = doc.first_node();
    if (!root || root->type() != rapidxml::node_element) return false;
    const rapidxml::xml_node<char>* element = nullptr;
    if (std::strcmp(root->name(), "vyn_color_info") == 0) element = root;
    else if (container && *container && std::strcmp(root->name(), container) == 0)
        element = root->first_node("vyn_color_info");
    if (!element) return false;

    missing_ = 0;
    uint32_t code;
    // Must be read before matrix and primaries. With transfer="16" and primaries="9", transfer_
    // becomes 5 and primaries_ then 4; with no transfer the same primaries would give 3.
    const std::string t = attribute(*element, "transfer");
    if (!t.empty()) {
        const int32_t named = code_of(transfer_names, t);
        transfer_ = named >= 0 ? named : (read_code(t, code) ? transfer_from_h273(code) : 0);
    }
    const std::string m = attribute(*element, "matrix");
    if (!m.empty()) {
        const int32_t named = code_of(primaries_names, m);
        matrix_ = named >= 0 ? named : (read_code(m, code) ? matrix_from_h273(code, transfer_) : 0);
    }
    const std::string p = attribute(*element, "primaries");
    if (!p.empty()) {
        const int32_t named = code_of(primaries_names, p);
        primaries_ = named >= 0 ? named : (read_code(p, code) ? primaries_from_h273(code, transfer_) : 0);
    }
    return true;
}

std::string color_info::write_xml() const {
    if (!primaries_ && !transfer_ && !matrix_) return std::string();
    rapidxml::xml_document<char> doc;
    rapidxml::xml_node<char>* node = doc.allocate_node(rapidxml::node_element, "vyn_color_info");
    auto add = [&](const char* name, const std::string& value) {
        // The attribute keeps only a pointer, and value is a temporary that dies after add
        // returns, so the text is copied into the document's pool. The extra byte is the
        // terminator from which rapidxml finds its length.
        node->append_attribute(doc.allocate_attribute(name, doc.allocate_string(value.c_str(), value.size() + 1)));
    };
    if (primaries_) add("primaries", primaries_name(primaries_));
    if (transfer_) add("transfer", transfer_name(transfer_));
    if (matrix_) add("matrix", matrix_name(matrix_));
    return xml_print_node(*node);
}

bool color_info::is_specified(bool all) const {
    return all ? (primaries_ && transfer_ && matrix_) : (primaries_ || transfer_ || matrix_);
}

// missing_ is left out: an absent element equals one that specifies nothing.
bool color_info::equals(const color_info& o) const {
    return primaries_ == o.primaries_ && transfer_ == o.transfer_ && matrix_ == o.matrix_;
}

std::string color_info::primaries_name(int32_t code, bool empty_when_unknown) {
    return name_of(primaries_names, code, empty_when_unknown);
}
std::string color_info::transfer_name(int32_t code, bool empty_when_unknown) {
    return name_of(transfer_names, code, empty_when_unknown);
}
std::string color_info::matrix_name(int32_t code, bool empty_when_unknown) {
    return name_of(primaries_names, code, empty_when_unknown);
}

// In H.273, 2 means unspecified. Field codes 3 and 4 both become 9, so only the transfer tells
// them apart on the way back: bt_2100 primaries without a transfer return as bt_2020.
color_info::h273 color_info::to_h273() const {
    auto wide = [](int32_t code) -> uint16_t {
        switch (code) {
        case 1: return 6;
        case 2: return 1;
        case 3: case 4: return 9;
        default: return 2;
        }
    };
    uint16_t t = 2;
    switch (transfer_) {
    case 1: t = 6; break;
    case 2: t = 1; break;
    case 3: t = 14; break;
    case 4: t = 18; break;
    case 5: t = 16; break;
    default: break;
    }
    return {wide(primaries_), t, wide(matrix_)};
}

void color_info::from_h273(uint16_t primaries, uint16_t transfer, uint16_t matrix) {
    transfer_ = transfer_from_h273(transfer);
    matrix_ = matrix_from_h273(matrix, transfer_);
    primaries_ = primaries_from_h273(primaries, transfer_);
}
