/*
 * Converts a control request to XML and back, with the root element's name carrying the kind.
 * Reading is lenient: once a known root is found the result is valid, even if the command or its
 * arguments are absent. Both directions use the same element names, so a change to one has to be
 * made in the other.
 */
#include "tdns/messages/control_request.h"

#include "core/text/xml_helpers.h"
#include "tdns/wire/xml_build.h"

namespace vyn::tdns {

namespace {

// The id text of a request: a version-4 id, or the nil id.
unique_id id_of(const xml::node* element) {
    if (!element || element->value_size() == 0) return {};
    return unique_id::parse(element->value());
}

}  // namespace

std::string control_request::to_xml() const {
    if (!is_valid()) return "";
    const bool receiver = kind == request_kind_receiver;
    xml::document doc;
    xml::node* root = xml::add_element(doc, &doc, receiver ? "control_receiver" : "control_source");
    xml::add_element(doc, root, receiver ? "receiver_id" : "source_id", id.to_string());
    xml::node* c = xml::add_element(doc, root, "command");
    xml::add_attribute(doc, c, "name", command);
    for (const auto& a : args) {
        xml::node* n = xml::add_element(doc, c, "arg", a.value);
        xml::add_attribute(doc, n, "name", a.name);
        xml::add_attribute(doc, n, "type", a.type);
    }
    return xml::print(doc);
}

control_request control_request::parse(const std::string& text) {
    control_request out;
    // Parsing needs a writable buffer and rapidxml nodes point into it, so the copy must live as
    // long as the nodes are read.
    std::string copy = text;
    xml::document doc;
    if (!xml_parse_string(copy, doc, false)) return out;
    // A control_receiver root is looked for first; control_source counts only without it.
    const xml::node* as_receiver = xml::top_element(doc, "control_receiver");
    const xml::node* root = as_receiver ? as_receiver : xml::top_element(doc, "control_source");
    if (!root) return out;
    out.kind = as_receiver ? request_kind_receiver : request_kind_source;
    out.id = id_of(root->first_node(as_receiver ? "receiver_id" : "source_id"));
    const xml::node* c = root->first_node("command");
    // Without a command element the request keeps its kind and id, with an empty command and no
    // arguments.
    if (!c) return out;
    if (const char* name = xml::attribute_value(c, "name")) out.command = name;
    // From the first arg on, every following element is an argument.
    for (const xml::node* a = c->first_node("arg"); a; a = a->next_sibling()) {
        // The unnamed next_sibling also returns nodes that are not elements, which are skipped
        // here.
        if (a->type() != rapidxml::node_element) continue;
        const char* name = xml::attribute_value(a, "name");
        if (!name || !*name) continue;
        auto* type = a->first_attribute("type");
        // An argument without a type reads as "string": <arg name="a">5</arg> becomes {"a",
        // "string", "5"}.
        out.args.push_back({name, type ? type->value() : "string", std::string(a->value(), a->value_size())});
    }
    return out;
}

}  // namespace vyn::tdns
