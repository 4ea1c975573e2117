// What a native receiver tells its sender: metadata sends, the tally, the
// stream selection, its identity and the application's connection metadata.
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <strings.h>

#include "core/bytes/little_endian.h"
#include "core/messages/stream_buffer.h"
#include "core/protocol/metadata_message.h"
#include "core/protocol/vocabulary.h"
#include "core/text/xml_helpers.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/received_message.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"

namespace vyn::reference::recv {

namespace {

// The prefixes passed in end with a space, so "<vyn_video " doesn't match a text that starts with
// "<vyn_video_codec ".
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Texts the application may not send itself: the receiver composes them.
bool receiver_owned(const char* text) {
    return starts_with(text, "<vyn_video ") || starts_with(text, "<vyn_enabled_streams ");
}

}  // namespace

// Chooses the way out: the nested wrapper while routed, otherwise this receiver's own queue. False
// for null or empty text.
bool native_receiver::send_metadata(const char* text, std::int64_t timecode, bool from_application,
                                    bool force_version_1) {
    if (text == nullptr || text[0] == 0) return false;
    {
        // While routed, everything the application and the receiver send
        // reaches the route's sender.
        std::shared_lock<std::shared_mutex> hold(route_lock_);
        // The shared lock stays held during the call, so a route change can't destroy the wrapper
        // underneath it.
        if (nested_ != nullptr) return nested_->send_metadata(text, timecode, from_application);
        // Between routes there is no sender to serve, so the text is refused, not queued for the
        // wrong one.
        if (route_suspended_) return false;
    }
    return queue_metadata(text, timecode, from_application, force_version_1);
}

// Queues for this receiver's own connection and ignores any route. True means accepted, which
// isn't always sent: a text the receiver owns is dropped, and a codec preference is applied
// locally.
bool native_receiver::queue_metadata(const char* text, std::int64_t timecode, bool from_application,
                                     bool force_version_1) {
    if (text == nullptr || text[0] == 0 || stopping_ || !connected_.load(std::memory_order_acquire)) return false;
    // Reported as success, so the application sees no error for a text that the receiver composes
    // itself.
    if (from_application && receiver_owned(text)) return true;
    bool multicast;
    {
        std::lock_guard<std::mutex> hold(transport_lock_);
        multicast = multicast_allowed_;
    }
    const bool codec = starts_with(text, "<vyn_video_codec ");
    if (codec || (multicast && starts_with(text, "<vyn_video "))) {
        // The parser works inside the string it is given and its nodes point into it, so the
        // caller's text is copied and the copy must outlive the document.
        std::string copy = text;
        rapidxml::xml_document<char> document;
        if (!xml_parse_string(copy, document, false)) return false;
        const auto* root = document.first_node();
        if (root == nullptr) return false;
        if (codec) {
            // The kinds are found as substrings and combined as bits: "hardware,software" gives 1
            // + 2 = 3, and a missing type gives 0.
            std::uint64_t kinds = 0;
            const auto* type = root->first_attribute("type");
            const std::string t = type != nullptr ? std::string(type->value(), type->value_size()) : "";
            if (t.find("hardware") != std::string::npos) kinds |= 1;
            if (t.find("software") != std::string::npos) kinds |= 2;
            if (t.find("licensed") != std::string::npos) kinds |= 4;
            Processing::VYN::Codecs::name_value_list list;
            if (const auto* gpus = root->first_node("preferred_gpus")) {
                for (const auto* g = gpus->first_node("gpu"); g != nullptr; g = g->next_sibling("gpu")) {
                    const auto* name = g->first_attribute("name");
                    if (name == nullptr || name->value_size() == 0) continue;
                    const auto* compare = g->first_attribute("compare");
                    // Names match exactly unless asked otherwise. The comparison runs over the
                    // attribute's own length, so it needs no NUL after the value: "SUBSTR" stores
                    // 0, while "exact" or no attribute stores 1.
                    bool exact = true;
                    if (compare != nullptr && compare->value_size() != 0)
                        exact = strncasecmp(compare->value(), "substr", compare->value_size()) != 0;
                    list.push_back({std::string(name->value(), name->value_size()), exact ? 1 : 0});
                }
            }
            queues_->set_decoder_options(kinds, list);
            return true;
        }
        // A quality change can mean another multicast group. Unlike the codec text, this one still
        // goes on to the sender.
        if (root->first_attribute("quality") != nullptr) queues_->refresh_multicast();
    }
    // The version is held within 1 to 3: a text_version of 0 gives 1, and 5 gives 3.
    const std::uint16_t version =
        force_version_1 ? 1 : std::uint16_t(std::min(std::max(queues_->text_version(), 1), 3));
    stream_buffer* m = protocol::make_metadata_message(text, timecode, version);
    if (m == nullptr) return false;
    {
        std::lock_guard<std::mutex> hold(outgoing_lock_);
        // The queue takes over the message's reference. When all 64 places are taken, the message
        // is released here and the caller gets false.
        if (!outgoing_.push_back(m)) {
            m->release();
            return false;
        }
    }
    outgoing_ready_.notify_all();
    return true;
}

// Composes and sends only on a change or on the first call. The send's result is ignored: without
// a connection the text stays in tally_message_ for resend_connection_metadata.
bool native_receiver::set_tally(bool on_program, bool on_preview) {
    {
        std::lock_guard<std::mutex> hold(tally_lock_);
        if (on_program != on_program_ || on_preview != on_preview_ || tally_message_.empty()) {
            tally_message_ = protocol::make_tally_text(on_program, on_preview);
            send_metadata(tally_message_.c_str(), 0, false, false);
        }
    }
    on_program_ = on_program;
    on_preview_ = on_preview;
    return true;
}

// A selection is stored and, if wanted and connected, announced; null announces the stored one
// again and treats both streams as changed. Pass route_lock_held when the caller already holds
// route_lock_ for writing, as it can't be locked twice.
bool native_receiver::set_enabled_streams(const stream_selection* selection, bool notify, bool route_lock_held) {
    auto forward = [&] { return nested_->set_enabled_streams((*selection)[0], (*selection)[1], (*selection)[2]); };
    if (selection != nullptr && !route_lock_held) {
        // The read side suffices to hand it on, and does not wait for a
        // capture that is waiting on the route.
        std::shared_lock<std::shared_mutex> shared(route_lock_);
        if (nested_ != nullptr) return forward();
    }
    // A shared lock can't be upgraded, so it was released first. A route may have been set in
    // between, which is why nested_ is tested again below.
    std::unique_lock<std::shared_mutex> hold(route_lock_, std::defer_lock);
    if (!route_lock_held) hold.lock();
    bool video_changed = true, audio_changed = true;
    if (selection != nullptr) {
        if (nested_ != nullptr) return forward();
        // The context's restrictions are applied before comparing and storing: with audio_only, a
        // request of 1, 1, 1 is kept as 0, 1, 1.
        const std::uint8_t video = context_.metadata_only || context_.audio_only ? 0 : (*selection)[0];
        const std::uint8_t audio = context_.metadata_only ? 0 : (*selection)[1];
        const std::uint8_t text = (*selection)[2];
        video_changed = video != requested_[0];
        audio_changed = audio != requested_[1];
        const bool changed = video_changed || audio_changed || text != requested_[2];
        if (!enabled_streams_message_.empty() && !changed) return false;
        // An empty message means that the stored selection hasn't been announced, so the
        // transports need setting up even if no value differs.
        if (enabled_streams_message_.empty()) video_changed = audio_changed = true;
        enabled_streams_message_.clear();
        requested_ = {video, audio, text};
        // The selection is kept and the message left empty, so the next call that may notify
        // announces it in full.
        if (!notify || !connected_.load(std::memory_order_acquire)) return changed;
    }
    enabled_streams_message_.clear();
    protocol::enabled_streams_element e;
    e.video = requested_[0] != 0;
    e.audio = requested_[1] != 0;
    e.text = requested_[2] != 0;
    // Both flags are set unless passthrough was requested without the new format.
    if (!(queues_->passthrough_requested() && !queues_->new_format_passthrough())) e.skip_block = e.short_dc = true;
    discard_list discard;
    {
        std::lock_guard<std::mutex> transports(transport_lock_);
        if (video_changed || requested_[0] == 0)
            update_transports(true, video_payload_padding, e.video_transport, discard);
        // A stream that is off is passed on even when unchanged, so that any receivers it still
        // has are dropped.
        if (audio_changed || requested_[1] == 0) update_transports(false, 0, e.audio_transport, discard);
    }
    enabled_streams_message_ = protocol::make_enabled_streams_text(e);
    // Goes straight to the queue: send_metadata would lock route_lock_ again, which is already
    // held here. The transport lock has been released above because queue_metadata takes it too.
    queue_metadata(enabled_streams_message_.c_str(), 0, false, false);
    if (!discard.empty()) {
        // Their threads hand messages to the dispatcher, which takes neither
        // this lock nor the transport lock; it is let go anyway, so that
        // senders are not held up.
        if (hold.owns_lock()) hold.unlock();
        discard.clear();
    }
    return true;
}

// The sender's address becomes the one peer, converted since asio takes the integer in host order.
// With no address known, the peer list stays empty.
tcp_udp_stream::owner_type native_receiver::adapter_owner() {
    tcp_udp_stream::owner_type o;
    o.sink = this;
    o.logger = context_.logger;
    o.name = source_name_;
    const std::uint32_t ipv4 = source_ipv4_.load();
    if (ipv4 != 0) o.peers.push_back(asio::ip::address_v4(ntohl(ipv4)));
    return o;
}

// Reuses the slot's receiver or creates one. A receiver that reports has_receiver() false moves to
// the discard list, which empties the slot, so the next call tries afresh.
bool native_receiver::open_slot(stream_slot& slot, int mode, discard_list& discard) {
    if (slot.receiver == nullptr) {
        std::vector<address_mask> adapters;
        for (std::uint32_t a : allowed_adapters_)
            adapters.emplace_back(asio::ip::address_v4(ntohl(a)), asio::ip::address_v4::broadcast());
        slot.receiver = tcp_udp_stream::create(mode, adapter_owner(), slot.id_text, adapters);
        if (slot.receiver == nullptr) return false;
    }
    if (!slot.receiver->has_receiver()) {
        discard.push_back(std::move(slot.receiver));
        return false;
    }
    return true;
}

// Opens or closes one stream's receivers on the transports usable now and
// fills in what the sender is told about them.
void native_receiver::update_transports(bool video, std::uint32_t extra, protocol::transport_request& request,
                                        discard_list& discard) {
    (void)extra;  // the adapters reserve the video padding themselves
    stream_slot& unicast = video ? video_unicast_ : audio_unicast_;
    stream_slot& multi_tcp = video ? video_multi_tcp_ : audio_multi_tcp_;
    stream_slot& multicast = video ? video_multicast_rx_ : audio_multicast_rx_;
    stream_slot& quic = video ? video_quic_ : audio_quic_;
    auto drop = [&](stream_slot& slot) {
        if (slot.receiver != nullptr) discard.push_back(std::move(slot.receiver));
    };
    // A stream that is off gives up all four receivers and leaves the request at its defaults, so
    // no transport is offered for it.
    if (requested_[video ? 0 : 1] == 0) {
        drop(unicast);
        drop(multi_tcp);
        drop(multicast);
        drop(quic);
        return;
    }
    // This one test also covers the machine's own interface addresses, because
    // parse_source_address has turned them into 127.0.0.1.
    const bool local_source = (ntohl(source_ipv4_.load()) >> 24) == 127;
    if (!multicast_allowed_) {
        drop(multicast);
    } else {
        // Set even while no group is known: join_multicast then does nothing, and
        // set_multicast_config joins once the group arrives.
        request.multicast = true;
        join_multicast(video);
    }
    if (!unicast_enable_ || (local_source && !unicast_loopback_)) {
        drop(unicast);
    } else if (open_slot(unicast, receive_udp_unicast, discard)) {
        request.unicast_present = true;
        // The port can be told only after the slot is open. If opening fails, the request doesn't
        // mention this transport.
        request.unicast_port = std::uint16_t(unicast.receiver->port());
        request.unicast_id = unicast.id;
    }
    if (!tcp_enable_ || (local_source && !tcp_loopback_)) {
        drop(multi_tcp);
    } else if (open_slot(multi_tcp, receive_multi_tcp, discard)) {
        request.tcp_present = true;
        request.tcp_port = std::uint16_t(multi_tcp.receiver->port());
    }
    if (!rudp_enable_ || (local_source && !rudp_loopback_)) {
        drop(quic);
    } else if (open_slot(quic, receive_quic, discard)) {
        request.quic_present = true;
        request.quic_port = std::uint16_t(quic.receiver->port());
        request.quic_id = quic.id;
    }
}

void native_receiver::join_multicast(bool video) {
    if (!multicast_allowed_) return;
    stream_slot& slot = video ? video_multicast_rx_ : audio_multicast_rx_;
    const multicast_stream& group =
        video ? (context_.low_quality() ? video_multicast_proxy_ : video_multicast_full_) : audio_multicast_;
    // An existing receiver is kept, so repeated calls are harmless; to change groups, the slot
    // must be emptied first.
    if (slot.receiver != nullptr || group.ipv4 == 0 || group.port == 0) return;
    slot.receiver = tcp_udp_stream::create_multicast(adapter_owner(), group.id_text,
                                                     asio::ip::address_v4(ntohl(group.ipv4)), group.port);
    // Remembers which group was chosen, so that set_multicast_config can notice a later quality
    // change.
    if (video) video_multicast_joined_low_ = context_.low_quality();
}

// Queues the version text first, in message version 1, then the name if there is one. The result
// speaks for the version text only.
bool native_receiver::send_identity() {
    const bool r = queue_metadata(version_message_.c_str(), 0, false, true);
    const std::string identify = identify_text();
    if (!identify.empty()) queue_metadata(identify.c_str(), 0, false, false);
    return r;
}

// The name comes from the outermost receiver, so a nested one identifies itself as the receiver
// the application created.
std::string native_receiver::identify_text() {
    const std::string& name = root().receiver_name_;
    return name.empty() ? std::string() : protocol::make_identify_text(name.c_str());
}

std::vector<std::string> native_receiver::root_connection_texts() {
    native_receiver& r = root();
    // The flags, not the text: `tally_lock_` is held while a tally is sent
    // through the route.
    std::vector<std::string> texts{protocol::make_tally_text(r.on_program_, r.on_preview_)};
    std::lock_guard<std::mutex> hold(r.connection_metadata_lock_);
    texts.insert(texts.end(), r.connection_metadata_.begin(), r.connection_metadata_.end());
    return texts;
}

// The text is stored even if the send fails, so that a later resend can deliver it. Sending comes
// before locking, so the list's lock isn't held while send_metadata waits for a route lock.
void native_receiver::add_connection_metadata(const char* text) {
    if (text == nullptr || text[0] == 0 || receiver_owned(text)) return;
    send_metadata(text, 0, false, false);
    std::lock_guard<std::mutex> hold(connection_metadata_lock_);
    connection_metadata_.emplace_back(text);
}

// Affects later resends only; texts already sent aren't withdrawn.
void native_receiver::clear_connection_metadata() {
    std::lock_guard<std::mutex> hold(connection_metadata_lock_);
    connection_metadata_.clear();
}

// Sends the root's tally, then its stored texts in the order they were added. Going through the
// root's send_metadata, they reach the route's sender while routed.
void native_receiver::resend_connection_metadata(bool send) {
    native_receiver& r = root();
    if (!send) return;
    {
        // Held during the send, since set_tally could otherwise replace the string while its
        // characters are being read.
        std::lock_guard<std::mutex> hold(r.tally_lock_);
        r.send_metadata(r.tally_message_.c_str(), 0, false, false);
    }
    // Copied first, so that the list's lock is never held while a route
    // lock is waited for.
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> hold(r.connection_metadata_lock_);
        texts = r.connection_metadata_;
    }
    for (const auto& text : texts) r.send_metadata(text.c_str(), 0, false, false);
}

}  // namespace vyn::reference::recv
