/*
 * Sorts each connection by its first message, keeps the maps of sources and receivers that
 * advertisers fill, and passes changes on to listeners and plain queries. A text enters through
 * message(), which picks a handler by the connection's kind; what results leaves through the four
 * callbacks, so sockets and queues stay with the owner. The endpoint entries, each connection's
 * owned set and the byte counts describe the same endpoints and have to change together. opened()
 * comes before an id's first message, and closed() takes back what that connection listed and
 * registered.
 */
#include "tdns/server/server_core.h"

#include <strings.h>

#include <cstring>

#include "core/text/xml_helpers.h"
#include "tdns/messages/monitor_request.h"
#include "tdns/wire/message_encoding.h"

namespace vyn::tdns {

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An endpoint sent without a usable address is reached at its connection's.
void fill_address(endpoint_details& d, const asio::ip::address& peer) {
    // A dual-stack socket reports an IPv4 peer as a v4-mapped IPv6 address; it is unwrapped so
    // that the endpoint is listed under the plain IPv4 form.
    if (!d.address().is_unspecified()) return;
    asio::ip::address a = peer;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    d.set_address(a);
}

}  // namespace

server_core::server_core(server_limits limits, deliver_fn deliver, close_fn close, list_fn list, forward_fn forward)
    : limits_(limits),
      deliver_(std::move(deliver)),
      close_(std::move(close)),
      list_(std::move(list)),
      forward_(std::move(forward)) {}

size_t server_core::stored_bytes(connection_id id) const {
    auto it = connections_.find(id);
    return it == connections_.end() ? 0 : it->second.stored;
}

void server_core::opened(connection_id id, const asio::ip::address& peer) { connections_[id].peer = peer; }

// Only asks the owner to close; the state stays until closed(). Callers return straight after it,
// because closed() erases the connection their reference points to.
void server_core::fail(connection_id id) { close_(id); }

void server_core::send_encoded(connection_id id, const std::string& plain) {
    deliver_(id, {make_piece(encode_message(plain))});
}


void server_core::message(connection_id id, const std::string& text) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    connection& c = it->second;
    switch (c.k) {
    case kind::unknown:
        return first_message(id, c, text);
    case kind::plain_query:
    case kind::plain_source:
        return;  // the plain protocol says nothing after its greeting
    case kind::source_advertiser:
    case kind::receiver_advertiser:
        return advertiser_message(id, c, decode_message(text));
    case kind::source_listener:
    case kind::receiver_listener:
        return listener_message(id, c, decode_message(text));
    }
}

void server_core::first_message(connection_id id, connection& c, const std::string& text) {
    // The bare query is matched whole before the prefix test below, which it would also pass, only
    // to fail there on an empty tag.
    if (text == "<query/>") {
        c.k = kind::plain_query;
        return send_list(id, false, true);
    }
    if (starts_with(text, "<query/>")) {
        const std::string tag = text.substr(8);
        if (tag == "<source/><advertiser/>") c.k = kind::source_advertiser;
        else if (tag == "<receiver/><advertiser/>") c.k = kind::receiver_advertiser;
        else if (tag == "<source/><listener/>") c.k = kind::source_listener;
        else if (tag == "<receiver/><listener/>") c.k = kind::receiver_listener;
        else return fail(id);
        // The greeting came in plain, but the answer is already encoded, as is all that follows on
        // these four kinds.
        if (c.k == kind::source_listener || c.k == kind::receiver_listener) {
            c.listener_id = assign_listener_id("");
            listeners_[c.listener_id] = id;
            return send_encoded(id, "<compatible/><listener_id>" + c.listener_id + "</listener_id>");
        }
        return send_encoded(id, "<compatible/>");
    }
    if (starts_with(text, "<source")) {
        if (text.size() > limits_.max_endpoint_bytes) return fail(id);
        auto d = source_details::from_xml(text, false);
        if (!d || !d->is_valid()) return fail(id);
        c.k = kind::plain_source;
        d->set_id(unique_id::generate());  // a plain announcement names no id of its own
        return add_endpoint(id, c, d, false);
    }
    // After a server restart an advertiser or listener speaks first, encoded.
    const std::string plain = decode_message(text);
    // Decoding reports no error, so a text of any other protocol ends here, as bytes without this
    // prefix.
    if (!starts_with(plain, "<reconnect/>")) return fail(id);
    const std::string rest = plain.substr(12);
    if (rest == "<advertiser/><source/>") {
        c.k = kind::source_advertiser;
    } else if (rest == "<advertiser/><receiver/>") {
        c.k = kind::receiver_advertiser;
    } else if (starts_with(rest, "<listener_id>")) {
        // The kind stands at the end, after the id. The size tests come first because a shorter
        // text would make the subtraction wrap and compare() throw.
        bool receiver = rest.size() >= 11 && rest.compare(rest.size() - 11, 11, "<receiver/>") == 0;
        bool source = rest.size() >= 9 && rest.compare(rest.size() - 9, 9, "<source/>") == 0;
        if (!receiver && !source) return fail(id);
        c.k = receiver ? kind::receiver_listener : kind::source_listener;
        // The wrapper element gives the sibling elements in rest a single root to be parsed under.
        c.listener_id = assign_listener_id(listener_id_from_xml("listener_id", ("<r>" + rest + "</r>").c_str()));
        listeners_[c.listener_id] = id;
    } else {
        return fail(id);
    }
}

std::string server_core::assign_listener_id(const std::string& wanted) {
    // A listener coming back keeps its id when it is well formed and free.
    if (is_listener_id(wanted) && !listeners_.count(wanted)) return wanted;
    std::string id;
    // Draws until the id is free, since the callers store it in listeners_ by assignment and would
    // otherwise overwrite another connection's entry.
    do id = make_listener_id();
    while (listeners_.count(id));
    return id;
}

void server_core::advertiser_message(connection_id id, connection& c, const std::string& plain) {
    const bool receiver = c.k == kind::receiver_advertiser;
    if (starts_with(plain, "<reconnect/>")) return;
    if (starts_with(plain, receiver ? "<remove_receiver>" : "<remove_source>")) {
        auto gone = id_from_xml(receiver ? "receiver_id" : "source_id", plain.c_str());
        const std::string key = gone.to_string();
        // Erasing from owned doubles as the ownership test: a key this connection did not list
        // erases nothing, and the endpoint stays.
        if (c.owned.erase(key)) remove_endpoint(key, receiver);
        return;
    }
    if (starts_with(plain, "<monitor_events>")) return monitor_events(id, plain);
    if (starts_with(plain, receiver ? "<receiver>" : "<source>")) {
        // Too long a text costs the connection; one that merely does not parse is ignored further
        // down.
        if (plain.size() > limits_.max_endpoint_bytes) return fail(id);
        std::shared_ptr<endpoint_details> d;
        if (receiver) d = receiver_details::from_xml(plain, false);
        else d = source_details::from_xml(plain, false);
        if (!d || !d->is_valid() || !d->id().is_v4()) return;  // not an endpoint we can list
        return add_endpoint(id, c, d, receiver);
    }
}

// Adds an endpoint or replaces the owner's earlier version of it. Every check comes before the
// first change to the maps and counts, so a refused endpoint leaves them as they were.
void server_core::add_endpoint(connection_id id, connection& c, std::shared_ptr<endpoint_details> d, bool receiver) {
    endpoint_map& map = receiver ? receivers_ : sources_;
    const std::string key = d->id().to_string();
    auto existing = map.find(key);
    if (existing != map.end() && existing->second.owner != id) return;  // another connection's endpoint
    // A replacement adds no key, so it is let through even when the connection is at its limit.
    if (existing == map.end() && c.owned.size() >= limits_.max_endpoints_per_connection) return fail(id);
    fill_address(*d, c.peer);
    const std::string xml = d->to_xml();
    // Measured again because the written form, with the address filled in, can be longer than the
    // text received.
    if (xml.size() > limits_.max_endpoint_bytes) return fail(id);
    // The text twice over (parsed and written) and the map's own share.
    const size_t charge = 2 * xml.size() + 512;
    // The old version's charge comes off before the limit is tested. With 10000 stored, 1512 of it
    // for the old 500-byte text, a new text of 600 bytes charges 1712 and gives 10200.
    const size_t replaced = existing == map.end() ? 0 : existing->second.charge;
    if (c.stored - replaced + charge > limits_.max_stored_per_connection) return fail(id);
    // For a shorter text the difference wraps, and the unsigned addition wraps back: a charge of
    // 1312 replacing 1512 lowers the count by 200.
    c.stored += charge - replaced;
    stored_total_ += charge - replaced;
    c.owned.insert(key);
    map[key] = entry{id, d, make_piece(xml), charge};
    tell_all(receiver, "<add_source>" + xml + "</add_source>", xml);
}

// The owner may already be out of connections_, as when closed() removes its endpoints; then only
// the total is lowered.
void server_core::erase_entry(endpoint_map& map, endpoint_map::iterator it) {
    auto owner = connections_.find(it->second.owner);
    if (owner != connections_.end()) owner->second.stored -= it->second.charge;
    stored_total_ -= it->second.charge;
    map.erase(it);
}

// One text for every plain query (raw) and one for every listener of the
// kind (encoded), each made once and shared by all it goes to.
void server_core::tell_all(bool receiver, const std::string& raw, const std::string& plain) {
    const outgoing_text to_query{make_piece(raw)}, to_listener{make_piece(encode_message(plain))};
    const kind listening = receiver ? kind::receiver_listener : kind::source_listener;
    for (auto& [other, oc] : connections_) {
        // Plain queries were given the list of sources only, so changes to receivers are kept from
        // them.
        if (!receiver && oc.k == kind::plain_query) deliver_(other, to_query);
        if (oc.k == listening) deliver_(other, to_listener);
    }
}

void server_core::remove_endpoint(const std::string& key, bool receiver) {
    endpoint_map& map = receiver ? receivers_ : sources_;
    auto it = map.find(key);
    if (it == map.end()) return;
    // Holds the text beyond erase_entry, which destroys the entry: plain queries are told of a
    // removal with the whole text, listeners with the id alone.
    const text_piece xml = it->second.xml;
    erase_entry(map, it);
    const std::string removal = receiver ? "<remove_receiver><receiver_id>" + key + "</receiver_id></remove_receiver>"
                                         : "<remove_source><source_id>" + key + "</source_id></remove_source>";
    tell_all(receiver, "<remove_source>" + *xml + "</remove_source>", removal);
}

void server_core::send_list(connection_id id, bool receiver, bool raw) {
    const endpoint_map& map = receiver ? receivers_ : sources_;
    std::vector<text_piece> entries;
    entries.reserve(map.size());
    // Copies pointers only. A later replacement puts a new piece in the map and leaves the one
    // held here unchanged.
    for (const auto& [key, e] : map) entries.push_back(e.xml);
    list_(id, std::make_shared<list_stream>(receiver ? "<receivers>" : "<sources>", std::move(entries),
                                            receiver ? "</receivers>" : "</sources>", !raw));
}

void server_core::listener_message(connection_id id, connection& c, const std::string& plain) {
    const bool receiver = c.k == kind::receiver_listener;
    if (plain == (receiver ? "<query_receivers/>" : "<query_sources/>")) return send_list(id, receiver, false);
    if (starts_with(plain, "<monitor_request") || starts_with(plain, "<control_")) return forward(id, c, plain);
}

// A request goes to the advertiser of the endpoint it names; a monitor
// request first gets the asking listener's id.
void server_core::forward(connection_id id, connection& c, const std::string& plain) {
    const bool monitor = starts_with(plain, "<monitor_request");
    // The tag in the request decides which map is searched, not the kind of the listener asking.
    const bool to_receiver = plain.find("<receiver_id>") != std::string::npos;
    const unique_id target = id_from_xml(to_receiver ? "receiver_id" : "source_id", plain.c_str());
    const endpoint_map& map = to_receiver ? receivers_ : sources_;
    auto it = map.find(target.to_string());
    if (!target.is_v4() || it == map.end()) return;
    std::string out = plain;
    if (monitor) {
        // Whatever listener id the text carried (usually none), the
        // advertiser hears the asking listener's own.
        monitor_request request = monitor_request::parse(plain);
        if (!request.is_valid()) return;
        request.listener_id = c.listener_id;
        out = request.to_xml();
    }
    // Unlike deliver_, forward_ also carries who asked, so that the owner can hold that connection
    // back while the advertiser's queue is long.
    forward_(id, it->second.owner, {make_piece(encode_message(out))});
}

// Monitor events go to the listeners they name ("*": every listener of the
// kind); each listener gets only its own entries, under its own id. An
// entry for many listeners is encoded once and its pieces shared: listener
// ids have one length, so it sits at the same place in each listener's text.
// Entries for "*" multiply by the listeners: what the message makes is
// counted as it is made, and a message that would make too much makes
// nothing and costs its sender the connection.
void server_core::monitor_events(connection_id from, const std::string& plain) {
    // rapidxml parses in place, so it gets a buffer of its own, which has to outlive the nodes.
    std::string copy = plain;
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(copy, doc, false)) return;
    auto* root = doc.first_node("monitor_events");
    if (!root) return;
    auto* type = root->first_node("events_type");
    const bool receiver = type && std::string(type->value()) == "receiver";
    const kind k = receiver ? kind::receiver_listener : kind::source_listener;
    std::map<connection_id, encoded_text_builder> per_listener;
    piece_cache shared;
    const std::string head = "<monitor_events><events_type>" + std::string(receiver ? "receiver" : "source") + "</events_type>";
    size_t entry = 0, built = 0;
    bool over = false;
    // The number goes up for skipped entries too, so each entry has its own key in the shared
    // cache.
    for (auto* l = root->first_node("listener"); l; l = l->next_sibling("listener"), ++entry) {
        auto* ida = l->first_attribute("id");
        if (!ida) continue;
        std::string inner;
        for (auto* n = l->first_node(); n; n = n->next_sibling()) inner += xml_print_node(*n);
        const std::string lid = ida->value();
        // A part worth sharing is made once for all; a short one is copied.
        built += inner.size();
        // append_shared may put up to 2 bytes before the first whole group, so 256 or 257 bytes
        // can still end up copied and are counted so. For 50 listeners a part of 100 bytes counts
        // 100 + 50 * 100 = 5100, one of 1000 bytes just 1000.
        const size_t copied = inner.size() < encoded_text_builder::min_shared + 2 ? inner.size() : 0;
        auto add = [&](connection_id to, const std::string& listener_id) {
            if (over) return;
            auto [it, fresh] = per_listener.try_emplace(to);
            // 27 is the length of the listener tags around the id and the part; 20 covers the 17
            // bytes of the closing tag added at the end.
            built += (fresh ? head.size() + 20 : 0) + listener_id.size() + 27 + copied;
            if (built > limits_.max_built_per_message) {
                over = true;
                return;
            }
            if (fresh) it->second.append(head);
            it->second.append("<listener id=\"" + listener_id + "\">");
            it->second.append_shared(inner, entry, shared);
            it->second.append("</listener>");
        };
        if (lid == "*") {
            for (auto& [cid, oc] : connections_)
                if (oc.k == k) add(cid, oc.listener_id);
        } else if (auto it = listeners_.find(lid); it != listeners_.end()) {
            // An id in listeners_ belongs to an open connection, so the lookup finds one and does
            // not insert. A listener of the other kind is passed over.
            if (connections_[it->second].k == k) add(it->second, lid);
        }
        if (over) return fail(from);
    }
    // Delivery waits until all entries are built, so going over the limit halfway sends nothing to
    // anyone.
    for (auto& [to, text] : per_listener) {
        text.append("</monitor_events>");
        deliver_(to, text.finish());
    }
}

void server_core::closed(connection_id id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // The connection is moved out and erased first, so the removals below are not delivered to it
    // and its owned set can be walked safely. Only a receiver advertiser owns receivers; whatever
    // another kind owns is a source.
    connection c = std::move(it->second);
    connections_.erase(it);
    const bool receiver = c.k == kind::receiver_advertiser;
    for (const auto& key : c.owned) remove_endpoint(key, receiver);
    if (!c.listener_id.empty()) {
        listeners_.erase(c.listener_id);
        const outgoing_text gone{make_piece(encode_message("<remove_listener>" + c.listener_id + "</remove_listener>"))};
        // Advertisers of both kinds are told, whichever kind the listener was.
        for (auto& [other, oc] : connections_)
            if (oc.k == kind::source_advertiser || oc.k == kind::receiver_advertiser) deliver_(other, gone);
    }
}

}  // namespace vyn::tdns
