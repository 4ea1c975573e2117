/*
 * Builds, prints and searches rapidxml documents, copying names and values into the document's own
 * memory so that callers may pass temporary strings.
 */
#include "tdns/wire/xml_build.h"

#include "core/text/xml_printer.h"

namespace vyn::tdns::xml {

// The extra byte copies the terminating NUL, which readers of value() as a C string rely on.
const char* keep(document& doc, const std::string& text) { return doc.allocate_string(text.c_str(), text.size() + 1); }

node* add_element(document& doc, node* parent, const char* name, const std::string& value) {
    // A name size of 0 makes rapidxml measure the name itself.
    auto* n = doc.allocate_node(rapidxml::node_element, keep(doc, name), keep(doc, value), 0, value.size());
    parent->append_node(n);
    return n;
}

void add_attribute(document& doc, node* element, const char* name, const std::string& value) {
    element->append_attribute(doc.allocate_attribute(keep(doc, name), keep(doc, value), 0, value.size()));
}

std::string print(const document& doc, int extra_flags) {
    std::string out;
    xml_print(out, doc, print_no_indenting | extra_flags);
    return out;
}

const node* top_element(const document& doc, const char* name) {
    for (const node* n = doc.first_node(); n; n = n->next_sibling())
        if (n->type() == rapidxml::node_element && std::string(n->name(), n->name_size()) == name) return n;
    return nullptr;
}

// Accepts a null element, so a failed top_element() lookup can be passed straight in.
const char* attribute_value(const node* element, const char* name) {
    if (!element) return nullptr;
    auto* a = element->first_attribute(name);
    return a ? a->value() : nullptr;
}

}  // namespace vyn::tdns::xml
