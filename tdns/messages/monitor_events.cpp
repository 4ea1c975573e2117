/*
 * Holds property reports as nested maps, from listener to endpoint to name and value, and converts
 * them to and from XML. Merging works property by property with the later value winning, which
 * lets reports accumulate and lets the "*" entries be laid over a listener's own. The kind is
 * shared by the whole message: its type name is written once in events_type and is also the
 * element name of each endpoint, so reading has to settle the kind before it can look for
 * endpoints.
 */
#include "tdns/messages/monitor_events.h"

#include <strings.h>

#include "core/text/xml_helpers.h"
#include "core/text/xml_printer.h"
#include "tdns/wire/xml_build.h"

namespace vyn::tdns {

std::string monitor_events::type_name() const {
    if (kind_ == 0) return "source";
    if (kind_ == 1) return "receiver";
    return "";
}

void monitor_events::merge(const std::string& listener, const endpoint_map& endpoints) {
    // Indexing creates the entry, so merging an empty endpoint map still leaves the listener
    // listed and empty() false.
    endpoint_map& mine = events_[listener];
    for (const auto& [id, properties] : endpoints) {
        property_map& target = mine[id];
        for (const auto& [name, value] : properties) target[name] = value;
    }
}

void monitor_events::merge_all(const monitor_events& other) {
    for (const auto& [listener, endpoints] : other.events_) merge(listener, endpoints);
}

void monitor_events::remove_endpoint(const unique_id& id) {
    for (auto it = events_.begin(); it != events_.end();) {
        it->second.erase(id);
        // A listener left with no endpoints is dropped too, so that empty() becomes true once the
        // last endpoint is gone. erase returns the next iterator, which keeps the loop valid.
        it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
}

void monitor_events::remove_listener(const std::string& listener) { events_.erase(listener); }

namespace {

void write_listener(xml::document& doc, xml::node* root, const std::string& type, const std::string& listener,
                    const monitor_events::endpoint_map& endpoints) {
    xml::node* l = xml::add_element(doc, root, "listener");
    xml::add_attribute(doc, l, "id", listener);
    for (const auto& [id, properties] : endpoints) {
        xml::node* e = xml::add_element(doc, l, type.c_str());
        xml::add_attribute(doc, e, "id", id.to_string());
        for (const auto& [name, value] : properties) {
            xml::node* p = xml::add_element(doc, e, "property");
            xml::add_attribute(doc, p, "name", name);
            xml::add_attribute(doc, p, "value", value);
        }
    }
}

xml::node* write_root(xml::document& doc, const std::string& type) {
    xml::node* root = xml::add_element(doc, &doc, "monitor_events");
    xml::add_element(doc, root, "events_type", type);
    return root;
}

}  // namespace

std::string monitor_events::to_xml() const {
    xml::document doc;
    const std::string type = type_name();
    xml::node* root = write_root(doc, type);
    for (const auto& [listener, endpoints] : events_) write_listener(doc, root, type, listener, endpoints);
    return xml::print(doc);
}

std::string monitor_events::to_xml_for_listener(const std::string& listener) const {
    // A scratch report, so the merge leaves events_ unchanged. The order decides the result: own
    // values a=1, b=2 and a "*" value a=3 give a=3, b=2.
    monitor_events one(kind_);
    if (auto it = events_.find(listener); it != events_.end()) one.merge(listener, it->second);
    if (listener != "*")
        if (auto it = events_.find("*"); it != events_.end()) one.merge(listener, it->second);
    xml::document doc;
    const std::string type = type_name();
    xml::node* root = write_root(doc, type);
    // A listener with no entries of its own and none under "*" gets a message holding only
    // events_type.
    if (auto it = one.events_.find(listener); it != one.events_.end())
        write_listener(doc, root, type, listener, it->second);
    return xml::print(doc, print_open_close_empty);
}

std::shared_ptr<monitor_events> monitor_events::parse(const std::string& text) {
    std::string copy = text;
    xml::document doc;
    if (!xml_parse_string(copy, doc, false)) return nullptr;
    const xml::node* root = xml::top_element(doc, "monitor_events");
    if (!root) return nullptr;
    // A message without an events_type element is read as a receiver report.
    uint32_t kind = 1;
    if (const xml::node* type = root->first_node("events_type")) {
        const char* v = type->value();
        // Compares only the first 8 letters, ignoring case, so "Receivers" also passes; an empty
        // type matches neither name and gives null.
        if (::strncasecmp(v, "receiver", 8) == 0) kind = 1;
        else if (::strncasecmp(v, "source", 6) == 0) kind = 0;
        else return nullptr;
    }
    auto out = std::make_shared<monitor_events>(kind);
    // Only elements with this name are read below; a source element inside a receiver report is
    // passed over.
    const std::string endpoint_name = out->type_name();
    for (const xml::node* l = root->first_node("listener"); l; l = l->next_sibling("listener")) {
        const char* listener = xml::attribute_value(l, "id");
        if (!listener) continue;
        for (const xml::node* e = l->first_node(endpoint_name.c_str()); e; e = e->next_sibling(endpoint_name.c_str())) {
            const char* id = xml::attribute_value(e, "id");
            if (!id) continue;
            property_map properties;
            for (const xml::node* p = e->first_node("property"); p; p = p->next_sibling("property")) {
                const char* name = xml::attribute_value(p, "name");
                const char* value = xml::attribute_value(p, "value");
                // A property lacking either attribute is skipped, and a repeated name keeps its
                // last value.
                if (name && value) properties[name] = value;
            }
            // Assigns the whole set instead of merging: if an endpoint appears twice under one
            // listener, the later element replaces all properties of the earlier. A listener
            // without a readable endpoint never gets an entry.
            out->events_[listener][unique_id::parse(id)] = std::move(properties);
        }
    }
    return out;
}

}  // namespace vyn::tdns
