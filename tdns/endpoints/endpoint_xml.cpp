/*
 * Turns endpoint records into XML and back. Writing builds a document from one record and prints
 * it; reading parses a copy of the text, finds the elements of the wanted kind and fills new
 * records through read_endpoint_xml. That function throws on a bad address, and the two parsing
 * templates turn the exception into null or false. The element names written and those looked up
 * must agree, so the writer and the reader have to change together.
 */
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include <net/if.h>

#include "core/text/xml_helpers.h"
#include "core/text/xml_printer.h"
#include "tdns/endpoints/endpoint_details.h"
#include "tdns/wire/xml_build.h"

namespace vyn::tdns {

namespace {

using node = rapidxml::xml_node<char>;

node* add_child(rapidxml::xml_document<char>& doc, node* parent, const char* name, const std::string& value) {
    return xml::add_element(doc, parent, name, value);
}

using xml::add_attribute;

// An IPv6 address is rebuilt from its bytes to leave out its scope, which is then added by hand. A
// link-local address with scope 2 ends in "%" and the interface's name, or in "%2" when the system
// knows no such interface; other scoped addresses get the number.
std::string address_text(const asio::ip::address& a) {
    if (a.is_v4()) return a.to_v4().to_string();
    auto v6 = a.to_v6();
    std::string out = asio::ip::address_v6(v6.to_bytes()).to_string();
    if (v6.scope_id() != 0) {
        char name[IF_NAMESIZE] = {};
        if (v6.is_link_local() && ::if_indextoname(v6.scope_id(), name))
            out += std::string("%") + name;
        else
            out += "%" + std::to_string(v6.scope_id());
    }
    return out;
}

// Passes a null parent on as null, so lookups can be chained without a test between them.
const node* child(const node* parent, const char* name) { return parent ? parent->first_node(name) : nullptr; }

// A child's text; empty counts as absent.
bool text_of(const node* parent, const char* name, std::string& out) {
    const node* c = child(parent, name);
    // On false, out keeps its former text, so callers may use it only after true.
    if (!c || c->value_size() == 0) return false;
    out.assign(c->value(), c->value_size());
    return true;
}

// Null means the attribute is absent, while an empty one gives "". The pointer leads into the
// parsed text and is valid only as long as that is.
const char* attribute(const node* n, const char* name) {
    auto* a = n->first_attribute(name);
    return a ? a->value() : nullptr;
}

std::string print_document(const rapidxml::xml_document<char>& doc) { return xml::print(doc); }

// With nested set, the record is the first child of the root that has the kind's name, as in an
// add_source message; otherwise it is the root itself. When there is no such element the result is
// a record with an empty name, not null, so callers must also ask is_valid().
template <class T>
std::shared_ptr<T> one_from_xml(const std::string& text, bool nested) {
    try {
        // rapidxml parses in place and its nodes point into the text, so it works on a copy,
        // declared first to outlive the document.
        std::string copy = text;
        rapidxml::xml_document<char> doc;
        if (!xml_parse_string(copy, doc, false)) return nullptr;
        auto record = std::make_shared<T>();
        const node* root = doc.first_node();
        while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
        if (nested && root) root = root->first_node(record->kind_name().c_str());
        read_endpoint_xml(root, *record);
        return record;
    } catch (...) {
        return nullptr;
    }
}

// The root's own name is not looked at, only its children of the wanted kind. A text that does not
// parse leaves out untouched. A bad address in the third record gives false with the first two
// already in out. Records without a name are skipped and do not make the call fail.
template <class T>
bool many_from_xml(const std::string& text, std::vector<std::shared_ptr<T>>& out) {
    std::string copy = text;
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(copy, doc, false)) return false;
    const node* root = doc.first_node();
    while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (!root) return false;
    out.clear();
    const std::string kind = T().kind_name();
    try {
        for (const node* c = root->first_node(kind.c_str()); c; c = c->next_sibling(kind.c_str())) {
            auto record = std::make_shared<T>();
            read_endpoint_xml(c, *record);
            if (record->is_valid()) out.push_back(std::move(record));
        }
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

// Mask 5 gives "audio|metadata". Other bits are ignored, so 8 alone gives "unknown".
std::string endpoint_type_text(uint32_t mask) {
    std::string out;
    for (auto [bit, name] : {std::pair{endpoint_type_audio, "audio"}, std::pair{endpoint_type_video, "video"},
                             std::pair{endpoint_type_metadata, "metadata"}}) {
        if (!(mask & bit)) continue;
        if (!out.empty()) out += '|';
        out += name;
    }
    return out.empty() ? "unknown" : out;
}

// The reverse of endpoint_type_text: "audio|metadata" is cut at the bar into two pieces, giving 1
// | 4 = 5. Pieces must match exactly, case included; others, "unknown" among them, add nothing.
uint32_t endpoint_type_from_text(const std::string& text) {
    uint32_t mask = 0;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (piece == "audio") mask |= endpoint_type_audio;
        if (piece == "video") mask |= endpoint_type_video;
        if (piece == "metadata") mask |= endpoint_type_metadata;
        if (bar == std::string::npos) return mask;
        start = bar + 1;
    }
}

void write_endpoint_xml(rapidxml::xml_document<char>& doc, const endpoint_details& r, const char* root_name) {
    node* root = doc.allocate_node(rapidxml::node_element, xml::keep(doc, root_name));
    doc.append_node(root);
    const bool receiver = r.kind() == 1;
    // An id that is not version 4 is left out, and the reader then gives the record a default id.
    if (r.id().is_v4()) add_child(doc, root, receiver ? "receiver_id" : "source_id", r.id().to_string());
    add_child(doc, root, "name", r.name());
    if (receiver) {
        add_child(doc, root, "type", endpoint_type_text(r.type()));
        if (r.input_id().is_v4()) add_child(doc, root, "input_id", r.input_id().to_string());
        if (!r.input_name().empty()) add_child(doc, root, "input_name", r.input_name());
    }
    // Metadata, address and port are written even when empty or zero; the reader takes an empty
    // element as absent.
    add_child(doc, root, "metadata", r.metadata());
    add_child(doc, root, "address", address_text(r.address()));
    add_child(doc, root, "port", std::to_string(r.port()));
    const auto& commands = r.control_capabilities_const();
    const auto& properties = r.monitor_capabilities_const();
    if (!commands.empty() || !properties.empty()) {
        node* caps = add_child(doc, root, "capabilities", "");
        if (!commands.empty()) {
            node* cc = add_child(doc, caps, "control_capabilities", "");
            for (const auto& c : commands) {
                node* cn = add_child(doc, cc, "command", "");
                add_attribute(doc, cn, "name", c.name);
                for (const auto& a : c.args) {
                    node* an = add_child(doc, cn, "arg", "");
                    add_attribute(doc, an, "type", a.type);
                    add_attribute(doc, an, "name", a.name);
                }
            }
        }
        if (!properties.empty()) {
            node* mc = add_child(doc, caps, "monitor_capabilities", "");
            for (const auto& p : properties) {
                node* pn = add_child(doc, mc, "property", "");
                add_attribute(doc, pn, "name", p.name);
                add_attribute(doc, pn, "type", p.type);
                add_attribute(doc, pn, "autosub", p.autosub ? "true" : "false");
            }
        }
    }
    if (!r.groups_const().empty()) {
        node* g = add_child(doc, root, "groups", "");
        for (const auto& name : r.groups_const()) add_child(doc, g, "group", name);
    }
}

// Fills a record in place. An absent element leaves its field as it was, except the id, which is
// reset, while capabilities and groups are added to those already there. A record meant to mirror
// the element must therefore be new.
void read_endpoint_xml(const node* e, endpoint_details& r) {
    if (!e || e->type() != rapidxml::node_element) return;
    const std::string kind = r.kind_name();
    // Sizes are compared first because strncasecmp looks only at the first characters: "sources"
    // would otherwise pass as "source". An element of another kind leaves the record unchanged.
    if (e->name_size() != kind.size() || ::strncasecmp(e->name(), kind.c_str(), kind.size()) != 0) return;
    const bool receiver = r.kind() == 1;
    std::string t;
    r.set_id(text_of(e, receiver ? "receiver_id" : "source_id", t) ? unique_id::parse(t) : unique_id{});
    if (text_of(e, "name", t)) r.set_name(t);
    if (receiver) {
        if (text_of(e, "type", t)) r.set_type(endpoint_type_from_text(t));
        if (text_of(e, "input_id", t)) r.set_input_id(unique_id::parse(t));
        if (text_of(e, "input_name", t)) r.set_input_name(t);
    }
    if (text_of(e, "metadata", t)) r.set_metadata(t);
    if (text_of(e, "address", t)) {
        asio::error_code ec;
        auto a = asio::ip::make_address(t, ec);
        // Leaves through the templates above, so one bad address costs the whole record or ends
        // the list.
        if (ec) throw std::invalid_argument("endpoint address is not an IP address");
        r.set_address(a);
    }
    if (text_of(e, "port", t)) {
        // A port outside 0..65535 is no port: the record keeps the one it had.
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old error would reject a good
        // port.
        errno = 0;
        long v = std::strtol(t.c_str(), &end, 10);
        // "5960" is taken, while "-1", "70000" and text without leading digits are not. Characters
        // after the digits are ignored.
        if (end != t.c_str() && errno == 0 && v >= 0 && v <= 65535) r.set_port(uint16_t(v));
    }
    if (const node* caps = child(e, "capabilities")) {
        if (const node* cc = child(caps, "control_capabilities")) {
            for (const node* c = cc->first_node("command"); c; c = c->next_sibling("command")) {
                const char* name = attribute(c, "name");
                if (!name) continue;  // a command needs a name to be called by
                command_t cmd(name);
                for (const node* a = c->first_node("arg"); a; a = a->next_sibling("arg")) {
                    const char* type = attribute(a, "type");
                    const char* arg_name = attribute(a, "name");
                    if (type && arg_name && *type && *arg_name) cmd.args.push_back({type, arg_name});
                }
                // Args need both a type and a name, and a command left with none is not kept.
                if (!cmd.args.empty()) r.control_capabilities().push_back(std::move(cmd));
            }
        }
        if (const node* mc = child(caps, "monitor_capabilities")) {
            for (const node* p = mc->first_node("property"); p; p = p->next_sibling("property")) {
                const char* name = attribute(p, "name");
                const char* type = attribute(p, "type");
                if (!name || !type || !*name || !*type) continue;
                const char* autosub = attribute(p, "autosub");
                // Compares four characters in either case, so "TRUE" counts as true; an absent
                // attribute counts as false.
                bool sub = autosub && ::strncasecmp(autosub, "true", 4) == 0;
                r.monitor_capabilities().push_back({name, type, sub});
            }
        }
    }
    if (const node* g = child(e, "groups")) {
        for (const node* n = g->first_node("group"); n; n = n->next_sibling("group"))
            if (n->value_size() > 0) r.groups().emplace_back(n->value(), n->value_size());
    }
}

std::string source_details::to_xml() const {
    rapidxml::xml_document<char> doc;
    // The root name has to equal kind_name(), which the reader compares it with.
    write_endpoint_xml(doc, *this, "source");
    return print_document(doc);
}

std::string receiver_details::to_xml() const {
    rapidxml::xml_document<char> doc;
    write_endpoint_xml(doc, *this, "receiver");
    return print_document(doc);
}

std::shared_ptr<source_details> source_details::from_xml(const std::string& text, bool nested) {
    return one_from_xml<source_details>(text, nested);
}
std::shared_ptr<receiver_details> receiver_details::from_xml(const std::string& text, bool nested) {
    return one_from_xml<receiver_details>(text, nested);
}
bool source_details::list_from_xml(const std::string& text, std::vector<std::shared_ptr<source_details>>& out) {
    return many_from_xml(text, out);
}
bool receiver_details::list_from_xml(const std::string& text, std::vector<std::shared_ptr<receiver_details>>& out) {
    return many_from_xml(text, out);
}

}  // namespace vyn::tdns
