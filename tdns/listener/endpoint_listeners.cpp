/*
 * Turns server messages into updates of the endpoint list, for sources and receivers alike.
 * handle_server_message decodes a message, picks a branch by its prefix and mostly hands
 * apply_change a lambda. That lambda runs under the listener's lock, where store_endpoint and the
 * erase functions must be called; the waiters and the owner are told afterwards. The protocol
 * structs supply the tags, the record type and the change kinds.
 */
#include "tdns/listener/endpoint_listeners.h"

#include <strings.h>

#include <string>

#include "tdns/messages/monitor_events.h"

namespace vyn::tdns {

// Tags and element names; a message is matched on its prefix, without case.
struct source_protocol {
    using details = source_details;
    static constexpr const char* probe = "<source/><listener/>";
    static constexpr const char* kind = "<source/>";
    static constexpr const char* query = "<query_sources/>";
    static constexpr const char* id_element = "source_id";
    // The closing ">" keeps this prefix from matching "<sources>", so the order in which the two
    // are tested does not matter.
    static constexpr const char* one = "<source>";
    static constexpr const char* many = "<sources>";
    static constexpr const char* remove_one = "<remove_source>";
    static constexpr const char* remove_many = "<remove_sources>";
    static constexpr uint32_t stored = change_source_stored;
    static constexpr uint32_t removed = change_sources_removed;
};

struct receiver_protocol {
    using details = receiver_details;
    static constexpr const char* probe = "<receiver/><listener/>";
    static constexpr const char* kind = "<receiver/>";
    static constexpr const char* query = "<query_receivers/>";
    static constexpr const char* id_element = "receiver_id";
    static constexpr const char* one = "<receiver>";
    static constexpr const char* many = "<receivers>";
    static constexpr const char* remove_one = "<remove_receiver>";
    // Without its ">": any "<remove_receivers..." is a removal of several.
    static constexpr const char* remove_many = "<remove_receivers";
    static constexpr uint32_t stored = change_receiver_stored;
    static constexpr uint32_t removed = change_receivers_removed;
};

namespace {
// Text shorter than the prefix never matches; "<SOURCE>..." does match "<source>".
bool starts_nocase(const std::string& s, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return s.size() >= n && ::strncasecmp(s.data(), prefix, n) == 0;
}
}  // namespace

template <class P>
endpoint_listener<P>::endpoint_listener(const asio::ip::tcp::endpoint& server, listener_event_handler* handler,
                                        message_client_options options)
    : listener(server, handler, options) {}

template <class P>
endpoint_listener<P>::~endpoint_listener() {
    // The base destructor calls this again, finds shut_down_ set and returns, so status_destroyed
    // is reported once.
    shut_down();
}

template <class P>
std::string endpoint_listener<P>::probe_tag() const {
    return P::probe;
}
template <class P>
std::string endpoint_listener<P>::kind_tag() const {
    // Ends the message reconnected() posts, after the listener id.
    return P::kind;
}
template <class P>
std::string endpoint_listener<P>::query_message() const {
    return P::query;
}

template <class P>
void endpoint_listener<P>::handle_server_message(const std::string& text) {
    // The branches below match the decoded text, except the last, which looks at the message as it
    // arrived.
    const std::string t = decode_message(text.c_str());
    if (starts_nocase(t, P::one)) {
        apply_change(
            [&]() -> std::vector<unique_id> {
                auto record = P::details::from_xml(t, false);
                // A record that cannot be used still counts as a change, and the owner is told
                // with a single nil id.
                if (!record || !record->is_valid()) return {unique_id{}};
                return {store_endpoint(record)};
            },
            P::stored);
    } else if (starts_nocase(t, P::many)) {
        // The list is parsed before the lock is taken, so only the storing holds up other threads.
        std::vector<std::shared_ptr<typename P::details>> records;
        // A list that does not read changes nothing and raises nothing.
        if (!P::details::list_from_xml(t, records)) return;
        apply_change(
            [&] {
                std::vector<unique_id> ids;
                // Each record replaces a held one of the same name; other held records stay. Three
                // records give three ids, nil for a dropped one, but the counter rises by one, so
                // waiters never see half a list.
                for (auto& r : records) ids.push_back(store_endpoint(r));
                return ids;
            },
            change_whole_list);
    } else if (starts_nocase(t, P::remove_one)) {
        apply_change(
            [&]() -> std::vector<unique_id> {
                unique_id id = id_from_xml(P::id_element, t.c_str());
                // Without a proper id the owner gets an empty vector; a proper id that is not held
                // gives one nil id. The counter rises in both cases.
                if (!id.is_v4()) return {};
                return {erase_endpoint(id)};
            },
            P::removed);
    } else if (starts_nocase(t, P::remove_many)) {
        // Only ids that were held are reported, so the vector may be shorter than the server's
        // list, or empty.
        apply_change([&] { return erase_endpoints(ids_from_xml(P::id_element, t.c_str())); }, P::removed);
    } else if (starts_nocase(t, "<monitor_events>")) {
        // Whatever does not read as monitor events raises nothing.
        if (auto events = monitor_events::parse(t)) report_events(*events);
    } else if (starts_nocase(t, "<compatible/>")) {
        // 13 is the length of "<compatible/>", which the prefix test has just matched, so the
        // search starts right behind it, at worst on the terminating null.
        const std::string id = listener_id_from_xml("listener_id", t.c_str() + 13);
        // Stored before compatibility is declared, so the id is already in place by then. An empty
        // id overwrites an earlier one, and reconnected() then posts nothing.
        set_listener_id(id);
        if (!id.empty()) {
            set_compatible(true);
        } else {
            set_compatible(false);
            set_error("Server is incompatible, no listener_id was provided back");
        }
    } else if (starts_nocase(text, "<sources>")) {
        // A server of the older plain protocol answers the probe in the clear.
        set_compatible(false);
        set_error("Server is incompatible");
    }
}

// The member bodies and both protocol structs are visible only here, so each listener other code
// links against must be instantiated in this place.
template class endpoint_listener<source_protocol>;
template class endpoint_listener<receiver_protocol>;

}  // namespace vyn::tdns
