/*
 * Builds a sender around a server and keeps the two in step until shutdown. create reads the
 * settings, constructs the sender, starts the server with a pointer to the sender's bridge_, and
 * announces the source only once the server runs. Calls then flow both ways: the sender forwards
 * tally, metadata and packs to the server, and the server asks for settings and codec changes
 * through sender_callbacks. Encoder state is guarded by the two compressor mutexes, taken
 * together, and tally by its own lock.
 */
#include "send/sender/sender.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "core/logging/logger.h"
#include "core/net/address_parse.h"
#include "core/net/random_values.h"
#include "core/text/group_list.h"
#include "send/sender/discovery_hooks.h"
#include "tdns/monitor/monitor.h"

namespace vyn::reference::send {
namespace {

using Processing::VYN::Config::log_info;

// One value from the system's random device; 1 when it cannot be read.
uint32_t urandom_seed() {
    // Stays 0 if the device cannot be read; std::minstd_rand turns a zero seed into state 1, so
    // the generator still works.
    uint32_t v = 0;
    std::ifstream in("/dev/urandom", std::ios::binary);
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
}

std::string local_endpoints(uint16_t port) {
    std::string out;
    for (const interface_record& r : enumerate_interfaces(true)) {
        if (!out.empty()) out += ',';
        out += endpoint_to_string(r.address, port);
    }
    return out;
}

}  // namespace

std::unique_ptr<sender> sender::create(const sender_create_args& args, const server_factory& factory) {
    // The constructor dereferences owner and the next line settings, so both are required.
    if (!args.settings || !args.owner) return nullptr;
    const sender_config config = read_sender_config(*args.settings, args.groups, args.routing);
    std::unique_ptr<sender> s(new sender(args, config));
    server_args sa;
    sa.monitor = args.monitor;
    sa.logger = args.logger;
    // The server keeps to this address inside the sender, so the sender must stay in place and
    // outlive its server.
    sa.bridge = &s->bridge_;
    sa.repeat_last_frames = args.repeat_last_frames;
    sa.name = args.name;
    sa.full_name = s->full_name_;
    sa.web_control_template = args.web_control_template;
    const server_factory& make = factory ? factory : library_server_factory();
    if (make) s->server_ = make(sa);
    // Returning here destroys s, so the full shutdown sequence runs even though nothing was
    // announced.
    if (!s->is_running()) return nullptr;  // the destructor logs the shutdown

    // The port is read from the running server, because the announcement and the monitor's
    // source-url both need the real one.
    const uint16_t p = s->server_->port();
    if (args.announce) announce_source(*s, config, args.source_list_port, args.routing);
    if (s->logger_) s->logger_->log(log_info, "\"%s\" running on port %d", args.name.c_str(), int(p));
    if (s->monitor_) s->monitor_->update({{"source-name", s->full_name_}, {"source-url", local_endpoints(p)}});
    return s;
}

sender::sender(const sender_create_args& args, const sender_config& config)
    : bridge_(*this, *args.owner), owner_(args.owner), monitor_(args.monitor), logger_(args.logger), config_(config) {
    if (monitor_)
        monitor_->update({{"sdk-version", "6.3.0.2"},       {"source-name", ""},
                          {"source-url", ""},                {"connection-state", "disconnected"},
                          {"connected-receivers", "0"},      {"metadata-frames-sent", "0"},
                          {"metadata-bytes-sent", "0"},      {"audio-present", "false"},
                          {"audio-channels", "0"},           {"audio-sample-rate", "0"},
                          {"audio-frames-sent", "0"},        {"audio-bytes-sent", "0"},
                          {"video-present", "false"},        {"video-frames-sent", "0"},
                          {"video-bytes-sent", "0"}});
    machine_part_ = source_machine_part(config_.machine_name);
    full_name_ = full_source_name(config_.machine_name, args.name);
    send_metadata_ = config_.send_metadata;
    groups_ = split_group_list(config_.groups, "public");
    if (config_.multicast_enabled) {
        std::minstd_rand generator(urandom_seed());
        const auto addresses =
            random_multicast_addresses(generator, 3, config_.multicast_network.to_v4(), config_.multicast_netmask.to_v4());
        const auto ports = random_ports(generator, 3);
        // The order is fixed by the accessors below: multicast_config serves entries 0 and 1 by
        // kind, and audio_multicast_config serves entry 2.
        const std::pair<uint16_t, uint32_t> ids[3] = {{0, 0}, {0, 1}, {1, 2}};
        // Bounded by what the generators returned, so with fewer than three addresses or ports the
        // remaining streams keep their initial values.
        for (size_t i = 0; i < 3 && i < addresses.size() && i < ports.size(); ++i) {
            multicast_stream& m = multicast_[i];
            m.address = addresses[i];
            m.port = ports[i];
            m.stream_id = make_stream_id(generator, machine_part_, args.name, ids[i].first, ids[i].second);
            m.endpoint_text = endpoint_to_string(m.address, uint16_t(m.port));
            m.stream_id_text = std::to_string(m.stream_id);
        }
    }
    proxy_worker_.reset(async_worker::create(true, "vyns:lowQ"));
    std::scoped_lock both(full_compressor().mutex(), proxy_compressor().mutex());
    const auto [skip_block, short_dc] = full_compressor().get_format_flags();
    // The owner is called with both compressor mutexes held and before create has returned, so its
    // handler must not lock them again or expect a finished sender.
    owner_->on_codec_options(skip_block, short_dc);
}

// The order matters: the source is withdrawn before its server goes, the server is destroyed while
// bridge_ still exists, and the pools are drained last, when neither server nor worker is left to
// use them.
sender::~sender() {
    if (logger_) logger_->log(log_info, "\"%s\" shutting down", full_name_.c_str());
    withdraw_source(*this);
    server_.reset();
    proxy_worker_.reset();
    release_pools();
}

void sender::set_tally(bool on_program, bool on_preview) {
    // Held through the server call, so that changes made on several threads arrive in the order
    // they were stored.
    std::unique_lock<std::shared_mutex> g(tally_lock_);
    if (on_program == on_program_ && on_preview == on_preview_) return;
    // The server is told differences, not states: going from program only to preview only sends -1
    // and +1. Repeating the current state returns above and sends nothing.
    const int program_delta = int(on_program) - int(on_program_);
    const int preview_delta = int(on_preview) - int(on_preview_);
    on_program_ = on_program;
    on_preview_ = on_preview;
    if (server_) server_->change_tally(program_delta, preview_delta);
}

void sender::set_q_change_slow(bool slow) {
    if (server_) server_->set_q_change_slow(slow);
}
void sender::add_connection_metadata(const char* text, int64_t timecode, int) {
    // server_ is empty until create installs it, so this and the other forwarding methods do
    // nothing before then.
    if (server_) server_->add_connection_metadata(text, timecode);
}
void sender::set_connection_metadata(const std::vector<std::string>& list, int index) {
    if (server_) server_->set_connection_metadata(list, index);
}
void sender::clear_connection_metadata() {
    if (server_) server_->clear_connection_metadata();
}
void sender::set_failover(const char* name, const char* address) {
    if (server_) server_->set_failover(name, address);
}

// Only the video version counts. The encoders are reconfigured when the mode enters or leaves 1: 0
// to 1 does so, while 2 to 3 just stores the new value.
void sender::set_peer_versions(int32_t video, int32_t, int32_t) {
    std::scoped_lock both(full_compressor().mutex(), proxy_compressor().mutex());
    if (video == encoder_mode_) return;
    // Passes false because both mutexes are already held; locking a std::mutex twice on one thread
    // would be undefined and usually hangs.
    if (video == 1 || encoder_mode_ == 1) reinit_encoders(false);
    encoder_mode_ = video;
}

// With lock_both false the caller must hold both compressor mutexes. Otherwise std::lock takes
// them without risk of deadlock and the adopting guards release them on return.
void sender::reinit_encoders(bool lock_both) {
    std::unique_lock<std::mutex> a, b;
    if (lock_both) {
        std::lock(full_compressor().mutex(), proxy_compressor().mutex());
        a = std::unique_lock<std::mutex>(full_compressor().mutex(), std::adopt_lock);
        b = std::unique_lock<std::mutex>(proxy_compressor().mutex(), std::adopt_lock);
    }
    proxy_compressor().request_reconfigure();
    full_compressor().request_reconfigure();
}

void sender::set_codec_options(bool skip_block_allowed, bool short_dc_allowed) {
    std::scoped_lock both(full_compressor().mutex(), proxy_compressor().mutex());
    bool changed = false;
    // Both compressors are visited even after the first reports a change, so they end up with the
    // same flags, and the owner hears of it once at most.
    for (auto* c : {&proxy_compressor(), &full_compressor()}) {
        if (c->set_format_flags(skip_block_allowed, short_dc_allowed)) {
            c->request_reconfigure();
            changed = true;
        }
    }
    if (changed) owner_->on_codec_options(skip_block_allowed, short_dc_allowed);
}

void sender::release_pools() {
    proxy_pool_.drain();
    full_pool_.drain();
    audio_pool_.drain();
}

void sender::hand_to_server(buffer_pack& pack) {
    if (server_) server_->send(pack);
}

void sender_callbacks::set_peer_versions(int video, int audio, int metadata) {
    sender_.set_peer_versions(video, audio, metadata);
}
void sender_callbacks::set_codec_options(bool skip_block, bool short_dc) { sender_.set_codec_options(skip_block, short_dc); }
void sender_callbacks::release_pools() { sender_.release_pools(); }
bool sender_callbacks::tcp_enabled() { return sender_.config_.tcp_enabled; }
bool sender_callbacks::tcp_congestion_control() { return sender_.config_.tcp_congestion_control; }
bool sender_callbacks::unicast_enabled() { return sender_.config_.unicast_enabled; }
bool sender_callbacks::unicast_congestion_control() { return sender_.config_.unicast_congestion_control; }
bool sender_callbacks::rudp_enabled() { return sender_.config_.rudp_enabled; }
bool sender_callbacks::multicast_enabled() { return sender_.config_.multicast_enabled; }
bool sender_callbacks::multicast_congestion_control() { return sender_.config_.multicast_congestion_control; }

// With multicast off this returns null and leaves ttl untouched. With it on, ttl is written even
// for a kind other than 0 or 1, which still returns null. The pointer leads into the sender and is
// valid only as long as it lives.
const multicast_stream_config* sender_callbacks::multicast_config(int kind, uint8_t* ttl) {
    if (!sender_.config_.multicast_enabled) return nullptr;
    if (ttl) *ttl = uint8_t(sender_.config_.multicast_ttl);
    return kind == 0 || kind == 1 ? &sender_.multicast_[size_t(kind)] : nullptr;
}

const multicast_stream_config* sender_callbacks::audio_multicast_config(uint8_t* ttl) {
    if (!sender_.config_.multicast_enabled) return nullptr;
    // The cast keeps the low eight bits, so only settings from 0 to 255 arrive unchanged.
    if (ttl) *ttl = uint8_t(sender_.config_.multicast_ttl);
    return &sender_.multicast_[2];
}

const std::vector<address_mask>& sender_callbacks::allowed_adapters() { return sender_.config_.allowed_adapters; }

}  // namespace vyn::reference::send
