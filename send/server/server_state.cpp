// What the server tells every receiver beside frames (capabilities,
// failover, tally echo, connection metadata, multicast groups) and what it
// sums up from all receivers for its owner (tally, streams, versions).
#include <arpa/inet.h>

#include <cstring>

#include <rapidxml/rapidxml.hpp>

#include "core/protocol/metadata_message.h"
#include "core/protocol/vocabulary.h"
#include "core/text/string_format.h"
#include "core/text/xml_helpers.h"
#include "send/server/connection.h"
#include "send/server/server.h"
#include "tdns/monitor/monitor.h"

namespace vyn::reference::send {
namespace P = vyn::protocol;

namespace {

constexpr const char capabilities_prefix[] = "<vyn_capabilities ";

// The compared prefix ends in a space, so a capabilities element without attributes, such as
// <vyn_capabilities/>, does not match and is treated as ordinary metadata.
bool is_capabilities(const char* text) {
    return std::strncmp(text, capabilities_prefix, sizeof capabilities_prefix - 1) == 0;
}

}  // namespace

// Releases the cache's own reference to each message. It has to run whenever the capabilities text
// changes, because capabilities_message_for returns a cached message without comparing it with the
// current text.
void server::drop_capabilities() {
    for (auto& [address, m] : capabilities_cache_) m->release();
    capabilities_cache_.clear();
}

// Messages are cached per local address because the text may contain that address. The caller
// receives its own reference, or null when there is neither a text nor a template, or when no
// message could be made. No lock is taken here although the cache may grow;
// add_connection_metadata calls it under connections_lock_.
stream_buffer* server::capabilities_message_for(std::uint32_t address) {
    auto it = capabilities_cache_.find(address);
    if (it != capabilities_cache_.end()) {
        it->second->add_ref();
        return it->second;
    }
    if (capabilities_text_.empty() && web_control_template_.empty()) return nullptr;
    char ip[INET_ADDRSTRLEN] = {};
    // The address goes in unconverted, so it must be in network byte order, as inet_ntop expects.
    in_addr a{address};
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    std::string text;
    // An explicit text wins over the web control template; %IP% is filled in for either.
    if (capabilities_text_.empty()) {
        std::string url = web_control_template_;
        string_replace_all(url, "%IP%", ip);
        text = P::make_capabilities_text(url);
    } else {
        text = capabilities_text_;
        string_replace_all(text, "%IP%", ip);
    }
    stream_buffer* m = P::make_metadata_message(text, 0);
    if (!m) return nullptr;
    capabilities_cache_.emplace(address, m);
    // The reference from creation stays with the cache until drop_capabilities; this second one is
    // the caller's.
    m->add_ref();
    return m;
}

// Pass lock as false only when connections_lock_ is already held exclusively, as
// set_connection_metadata and set_q_change_slow do, since the mutex is not recursive. A
// capabilities text replaces the previous one and is queued to the connections whatever send_now
// says, with its timecode ignored; other text is appended to the stored list.
void server::add_connection_metadata(const char* text, std::int64_t timecode, bool as_capabilities, bool lock,
                                     bool send_now) {
    if (!text) return;
    if (as_capabilities || is_capabilities(text)) {
        std::unique_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
        if (lock) l.lock();
        drop_capabilities();
        capabilities_text_ = text;
        // Each connection needs its own lookup, as local addresses can differ. The final true
        // accompanies the reference just taken for this call; messages the server keeps for itself
        // are queued with false.
        for (connection* c : connections_) queue_message(*c, capabilities_message_for(c->local_address()), true);
        return;
    }
    stream_buffer* m = P::make_metadata_message(text, timecode);
    if (!m) return;
    {
        std::unique_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
        if (lock) l.lock();
        connection_metadata_.push_back(m);
    }
    if (!send_now) return;
    std::shared_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
    if (lock) l.lock();
    queue_to_all(m);
}

// The old list is swapped for the new one under a single exclusive lock, so no other holder of the
// lock sees it half filled. With three texts and index 1, only the second is sent at once; -1
// sends none. A capabilities text among them is sent regardless.
void server::set_connection_metadata(const std::vector<std::string>& texts, std::int64_t index_to_send) {
    std::unique_lock<std::shared_mutex> l(connections_lock_);
    for (stream_buffer* m : connection_metadata_) m->release();
    connection_metadata_.clear();
    for (std::size_t i = 0; i < texts.size(); ++i)
        add_connection_metadata(texts[i].c_str(), 0, false, false, std::int64_t(i) == index_to_send);
}

// The capabilities text and its cached messages are left alone.
void server::clear_connection_metadata(bool lock) {
    std::unique_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
    if (lock) l.lock();
    for (stream_buffer* m : connection_metadata_) m->release();
    connection_metadata_.clear();
}

void server::set_q_change_slow(bool value) {
    std::unique_lock<std::shared_mutex> l(connections_lock_);
    // The edit is made on a copy; add_connection_metadata then stores the result and drops the
    // messages built from the old text.
    std::string text = capabilities_text_;
    rapidxml::xml_document<char> doc;
    rapidxml::xml_node<char>* element = nullptr;
    if (!text.empty() && xml_parse_string(text, doc, false)) element = doc.first_node();
    // rapidxml stores this pointer rather than a copy, so it must stay valid until the element has
    // been printed.
    const char* v = P::truth_text(value);
    std::string printed;
    if (element) {
        if (auto* a = element->first_attribute("q_change_slow")) a->value(v);
        else element->append_attribute(doc.allocate_attribute("q_change_slow", v));
        printed = xml_print_node(*element);
    } else {
        // Reached when there is no text yet or it does not parse. A %IP% in the template is filled
        // in later for each connection.
        printed = std::string("<vyn_capabilities q_change_slow=\"") + v + "\"";
        if (!web_control_template_.empty()) printed += " web_control=\"" + xml_escape(web_control_template_) + "\"";
        printed += "/>";
    }
    add_connection_metadata(printed.c_str(), 0, true, false, true);
}

// The exclusive lock has to end with the inner block, because send_failover takes the same mutex
// again.
void server::set_failover(const char* name, const char* address) {
    {
        std::unique_lock<std::shared_mutex> l(connections_lock_);
        if (failover_message_) failover_message_->release();
        failover_message_ = P::make_metadata_message(P::make_failover_text(name, address), 0);
    }
    send_failover(nullptr);
}

void server::send_failover(connection* only) {
    std::shared_lock<std::shared_mutex> l(connections_lock_);
    if (!failover_message_) return;
    if (only) queue_message(*only, failover_message_, false);
    else queue_to_all(failover_message_);
}

void server::update_tally(int program_delta, int preview_delta, bool lock) {
    std::unique_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
    if (lock) l.lock();
    update_tally_locked(program_delta, preview_delta);
}

// The caller holds connections_lock_ exclusively. The arguments are changes, not totals: with one
// receiver on program, a delta of -1 brings the count to 0 and program to false. The echo message
// is rebuilt here but sent only by send_tally_echo. The owner is called under the lock, so it must
// not come back into a method that takes it.
void server::update_tally_locked(int program_delta, int preview_delta) {
    tally_program_count_ += program_delta;
    tally_preview_count_ += preview_delta;
    const bool program = tally_program_count_ >= 1;
    const bool preview = tally_preview_count_ >= 1;
    if (tally_echo_message_) tally_echo_message_->release();
    tally_echo_message_ = P::make_metadata_message(P::make_tally_echo_text(program, preview), 0);
    if (monitor_)
        monitor_->update({{"tally-on-program", P::truth_text(program)}, {"tally-on-preview", P::truth_text(preview)}});
    owner_->on_tally(program, preview);
}

void server::send_tally_echo(connection* only, bool lock) {
    std::shared_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
    if (lock) l.lock();
    if (!tally_echo_message_) return;
    if (only) queue_message(*only, tally_echo_message_, false);
    else queue_to_all(tally_echo_message_);
}

// All counts arrive as changes and are added to running totals. The owner hears the proxy, full
// and audio totals, while the multicast ones are only kept.
void server::update_enabled_streams(int proxy_video, int proxy_multicast, int full_video, int full_multicast,
                                    int skip_block_refusals, int short_dc_refusals, int audio, int audio_multicast,
                                    bool lock) {
    std::unique_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
    if (lock) l.lock();
    proxy_video_count_ += proxy_video;
    proxy_multicast_count_ += proxy_multicast;
    full_video_count_ += full_video;
    full_multicast_count_ += full_multicast;
    skip_block_refusals_ += skip_block_refusals;
    short_dc_refusals_ += short_dc_refusals;
    audio_count_ += audio;
    audio_multicast_count_ += audio_multicast;
    owner_->on_enabled_streams(proxy_video_count_, full_video_count_, audio_count_);
    // An option is on only while its refusal total is 0: one refusing receiver turns it off for
    // everybody, and the matching -1 turns it on again.
    if (skip_block_refusals || short_dc_refusals)
        owner_->set_codec_options(skip_block_refusals_ == 0, short_dc_refusals_ == 0);
}

void server::update_peer_versions(bool lock) {
    std::unique_lock<std::shared_mutex> l(connections_lock_, std::defer_lock);
    if (lock) l.lock();
    update_peer_versions_locked();
}

// Takes the minimum of each version separately, so receivers at 3, 2, 2 and 2, 4, 1 give 2, 2, 1.
// Connections whose peer_versions returns false do not count. The caller holds connections_lock_
// exclusively.
void server::update_peer_versions_locked() {
    const int old[3] = {min_video_version_, min_audio_version_, min_metadata_version_};
    int v = INT32_MAX, a = INT32_MAX, m = INT32_MAX;
    for (connection* c : connections_) {
        int cv, ca, cm;
        if (!c->peer_versions(cv, ca, cm)) continue;
        v = std::min(v, cv);
        a = std::min(a, ca);
        m = std::min(m, cm);
        if (v == 1 && a == 1 && m == 1) break;
    }
    // INT32_MAX left over means no connection reported a version. With the video floor of 2 below,
    // the result is then 2, 1, 1.
    for (int* x : {&v, &a, &m})
        if (*x == INT32_MAX) *x = 1;
    if (v == 1) v = 2;
    min_video_version_ = v;
    min_audio_version_ = a;
    min_metadata_version_ = m;
    if (old[0] != v || old[1] != a || old[2] != m) owner_->set_peer_versions(v, a, m);
}

void server::minimum_peer_versions(int& video, int& audio, int& metadata) const {
    std::shared_lock<std::shared_mutex> l(connections_lock_);
    video = min_video_version_;
    audio = min_audio_version_;
    metadata = min_metadata_version_;
}

void server::send_multicast_streams(connection& c) {
    stream_buffer* m = nullptr;
    {
        std::shared_lock<std::shared_mutex> l(multicast_lock_);
        if (multicast_streams_message_) {
            m = multicast_streams_message_;
            // The reference is taken under multicast_lock_, so the message outlives a replacement
            // while it is queued after the lock is released.
            m->add_ref();
        }
    }
    queue_message(c, m, true);
}

}  // namespace vyn::reference::send
