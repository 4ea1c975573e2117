/*
 * Converts a monitor request to XML and back; the name of the id element, not the root, tells a
 * receiver from a source. Writing puts out the listener_id element even when it is empty, and
 * reading leaves the field at its default in that case.
 */
#include "tdns/messages/monitor_request.h"

#include <strings.h>

#include "core/text/xml_helpers.h"
#include "tdns/wire/xml_build.h"

namespace vyn::tdns {

std::string monitor_request::to_xml() const {
    if (!is_valid()) return "";
    xml::document doc;
    xml::node* root = xml::add_element(doc, &doc, "monitor_request");
    xml::add_attribute(doc, root, "unsubscribe", unsubscribe ? "true" : "false");
    // Any valid kind other than receiver is written as a source.
    xml::add_element(doc, root, kind == request_kind_receiver ? "receiver_id" : "source_id", id.to_string());
    xml::add_element(doc, root, "listener_id", listener_id);
    xml::node* caps = xml::add_element(doc, root, "monitor_capabilities");
    for (const auto& name : properties) xml::add_attribute(doc, xml::add_element(doc, caps, "property"), "name", name);
    return xml::print(doc);
}

monitor_request monitor_request::parse(const std::string& text) {
    monitor_request out;
    std::string copy = text;
    xml::document doc;
    if (!xml_parse_string(copy, doc, false)) return out;
    const xml::node* root = xml::top_element(doc, "monitor_request");
    if (!root) return out;
    const xml::node* receiver_id = root->first_node("receiver_id");
    // receiver_id wins if both are present; with neither, the kind is never set from the message.
    const xml::node* id = receiver_id ? receiver_id : root->first_node("source_id");
    if (!id) return out;
    out.kind = receiver_id ? request_kind_receiver : request_kind_source;
    // An empty id element still sets the kind, but leaves the id at its default.
    if (id->value_size() > 0) out.id = unique_id::parse(id->value());
    const char* unsubscribe = xml::attribute_value(root, "unsubscribe");
    // A missing attribute means subscribe. Only the first four letters count, ignoring case, so
    // "TRUE" unsubscribes and "1" does not.
    out.unsubscribe = unsubscribe && ::strncasecmp(unsubscribe, "true", 4) == 0;
    if (const xml::node* l = root->first_node("listener_id"); l && l->value_size() > 0) out.listener_id = l->value();
    if (const xml::node* caps = root->first_node("monitor_capabilities")) {
        // The first match must be named property, but the unnamed next_sibling then accepts every
        // later element that has a non-empty name attribute.
        for (const xml::node* p = caps->first_node("property"); p; p = p->next_sibling()) {
            if (p->type() != rapidxml::node_element) continue;
            const char* name = xml::attribute_value(p, "name");
            if (name && *name) out.properties.emplace_back(name);
        }
    }
    return out;
}

}  // namespace vyn::tdns
