/*
 * Sets up and tears down a receiver's link to one sender, and keeps the address, interface list
 * and multicast groups that its other methods work from. The constructor prepares queues,
 * settings, stream ids and first messages before it starts the reconnect thread; the destructor
 * ends that thread, then the transports, then the queues. Addresses enter through
 * set_source_address, which normalises them with parse_source_address and the cached interface
 * list. Multicast groups arrive in set_multicast_config, which swaps receivers under the transport
 * lock and destroys the old ones outside it.
 */
#include "recv/receiver/native_receiver.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <random>

#include "core/logging/logger.h"
#include "core/messages/stream_buffer.h"
#include "core/net/address_parse.h"
#include "core/net/random_values.h"
#include "core/protocol/vocabulary.h"
#include "core/settings/address_list_setting.h"
#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "core/time/clocks.h"
#include "core/url/url_parser.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"

namespace vyn::reference::recv {

namespace {

// On a little-endian machine the bytes lie in memory as 127, 0, 0, 1, so the value can be stored
// and compared like in_addr's s_addr.
constexpr std::uint32_t loopback = 0x0100007Fu;  // network order
constexpr std::int64_t interfaces_refresh_ticks = 15000000000ll;

const Processing::VYN::Config::settings& store_of(const receiver_context& c) {
    return c.config != nullptr ? *c.config : Processing::VYN::Config::settings::global();
}

}  // namespace

// An address from the finder leaves given_address_ empty, so that member tells an explicitly given
// address from a found one. The hop count is capped: 20 is stored as 8.
native_receiver::native_receiver(std::string source_name, const std::string& source_address,
                                 bool address_from_finder, std::uint32_t color_format,
                                 std::uint32_t color_format_alpha, bool high_bit_depth, bool output_unrestricted,
                                 bool deinterlace, const char* receiver_name, native_receiver* parent,
                                 int routing_hops, receiver_context& context, const stream_selection& streams,
                                 audio_decoder_factory audio_factory)
    : context_(context),
      source_name_(std::move(source_name)),
      receiver_name_(receiver_name != nullptr ? receiver_name : ""),
      given_address_(address_from_finder ? std::string() : source_address),
      output_unrestricted_(output_unrestricted),
      deinterlace_(deinterlace),
      color_format_(color_format),
      color_format_alpha_(color_format_alpha),
      high_bit_depth_(high_bit_depth),
      routing_hops_(std::min(routing_hops, 8)),
      parent_(parent),
      audio_factory_(audio_factory) {
    version_message_ = protocol::make_own_version_text();
    // The factory argument is moved away here. audio_factory_ took its own copy in the initialiser
    // list, so it stays usable afterwards.
    queues_ = std::make_unique<receiver_queues>(*this, color_format_, color_format_alpha_, high_bit_depth_,
                                                output_unrestricted_, deinterlace_, routing_hops_,
                                                std::move(audio_factory));
    const auto& store = store_of(context_);
    unicast_enable_ = store.get_bool("vyn.unicast.recv.enable");
    unicast_loopback_ = store.get_bool("vyn.unicast.recv.loopback");
    tcp_enable_ = store.get_bool("vyn.tcp.recv.enable");
    tcp_loopback_ = store.get_bool("vyn.tcp.recv.loopback");
    rudp_enable_ = store.get_bool("vyn.rudp.recv.enable");
    rudp_loopback_ = store.get_bool("vyn.rudp.recv.loopback");
    {
        std::uint32_t seed = 0;
        if (FILE* f = std::fopen("/dev/urandom", "rb")) {
            if (std::fread(&seed, sizeof seed, 1, f) != 1) seed = std::uint32_t(std::time(nullptr));
            std::fclose(f);
        }
        // The generator works on states from 1 to 2147483646, so the seed is reduced and 0 is
        // lifted to 1: 2147483650 gives 3 and 2147483647 gives 1.
        std::minstd_rand generator(std::max<std::uint32_t>(seed % 2147483647u, 1));
        const std::string own_name = receiver_name_;
        auto draw = [&](stream_slot& slot, std::uint16_t index) {
            slot.id = make_stream_id(generator, source_name_, own_name, index, 0);
            slot.id_text = std::to_string(slot.id);
        };
        // The comma keeps both draws under the condition. A transport that is switched off leaves
        // its slots with id 0.
        if (unicast_enable_) draw(video_unicast_, 0), draw(audio_unicast_, 1);
        if (rudp_enable_) draw(video_quic_, 0), draw(audio_quic_, 1);
    }
    for (const auto& [address, mask] : Processing::VYN::Config::address_list_setting(store, "vyn.adapters.allowed")) {
        (void)mask;
        // Only IPv4 addresses that one of this machine's interfaces holds now are kept, in network
        // order.
        if (!address.is_v4()) continue;
        const std::uint32_t a = htonl(address.to_v4().to_uint());
        if (address_in_list(a, get_local_interfaces())) allowed_adapters_.push_back(a);
    }
    set_source_address(source_address);
    // Nothing is connected yet, so this only composes the tally text, and the next call only
    // stores the selection without opening a transport.
    set_tally(false, false);
    set_enabled_streams(&streams, false, false);
    reconnect_thread_ = std::thread([this] { reconnect_main(); });
}

native_receiver::~native_receiver() {
    // Set before the wake-up, so that a thread woken by it finds the flag. From here on
    // queue_metadata also turns new messages away.
    stopping_ = true;
    flush_outgoing();
    if (reconnect_thread_.joinable()) reconnect_thread_.join();
    // The adapters' threads hand messages to the queues: they stop first.
    close_transports();
    // The audio thread is the one that routes: once it has ended, the nested
    // wrapper is taken out under the lock, so that its threads calling back
    // find none, and destroyed outside it.
    queues_.reset();
    std::unique_ptr<receiver_wrapper> nested;
    {
        std::unique_lock<std::shared_mutex> hold(route_lock_);
        nested = std::move(nested_);
        routed_ = false;
        // With the nested wrapper gone, this makes send_metadata return false instead of falling
        // back to the receiver's own queue.
        route_suspended_ = true;
    }
    nested.reset();
    // A sender that had passed the stopping_ check may have queued a message after the first
    // flush. Each queued pointer carries a reference that has to be released here.
    std::lock_guard<std::mutex> hold(outgoing_lock_);
    while (!outgoing_.empty()) outgoing_.pop_front()->release();
}

void native_receiver::log_info(const char* format, ...) {
    if (!context_.logger) return;
    va_list args;
    va_start(args, format);
    context_.logger->vlog(Processing::VYN::Config::log_info, format, args);
    va_end(args);
}

std::string native_receiver::source_address() const {
    std::lock_guard<std::mutex> hold(address_lock_);
    return source_address_;
}

bool native_receiver::parse_source_address(const std::string& text, std::uint32_t& ipv4, std::uint16_t& port) {
    ipv4 = 0;
    port = 0;
    bool ok = false;
    if (text.size() >= 3 && text.find("://") != std::string::npos) {
        Processing::VYN::Plugins::Lib::URL::parser url(text);
        in_addr a{};
        if (url.parse() && inet_pton(AF_INET, url.host().c_str(), &a) == 1) {
            const std::string& p = url.port();
            char* end = nullptr;
            const unsigned long v = std::strtoul(p.c_str(), &end, 10);
            if (!p.empty() && *end == 0 && v <= 65535) {
                ipv4 = a.s_addr;
                port = std::uint16_t(v);
                ok = true;
            }
        }
    }
    if (!ok) ok = parse_host_port(text, ipv4, port);
    if (!ok) {
        ipv4 = 0, port = 0;
        return false;
    }
    // Every address of this machine is reached as loopback.
    if (ipv4 != 0 && ((ntohl(ipv4) >> 24) == 127 || address_in_list(ipv4, get_local_interfaces()))) ipv4 = loopback;
    return true;
}

// The multicast groups belong to the previous sender, so they are forgotten first. Text that can't
// be parsed clears the address, since the parser leaves 0 and 0.
void native_receiver::set_source_address(const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(transport_lock_);
        video_multicast_full_ = video_multicast_proxy_ = audio_multicast_ = multicast_stream{};
    }
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    parse_source_address(text, ipv4, port);
    source_ipv4_ = ipv4;
    source_port_ = port;
    std::lock_guard<std::mutex> hold(address_lock_);
    if (ipv4 == 0 && port == 0) {
        source_address_.clear();
    } else {
        char a[INET_ADDRSTRLEN] = {};
        in_addr addr{};
        addr.s_addr = ipv4;
        inet_ntop(AF_INET, &addr, a, sizeof a);
        // Rebuilt from the parsed numbers, so a URL reads back as plain "address:port" and an own
        // address as 127.0.0.1.
        source_address_ = std::string(a) + ":" + std::to_string(port);
    }
}

// Enumerates on the first call and again once the list is older than the refresh interval. The
// caller gets a copy, which a later refresh doesn't touch.
std::vector<interface_record> native_receiver::get_local_interfaces() {
    std::lock_guard<std::mutex> hold(interfaces_lock_);
    const std::int64_t now = now_ticks();
    if (!interfaces_read_ || now - interfaces_time_ > interfaces_refresh_ticks) {
        local_interfaces_ = enumerate_interfaces();
        interfaces_time_ = now;
        interfaces_read_ = true;
    }
    return local_interfaces_;
}

void native_receiver::flush_outgoing() {
    {
        std::lock_guard<std::mutex> hold(outgoing_lock_);
        while (!outgoing_.empty()) outgoing_.pop_front()->release();
        // Set under the lock that guards the queue, so that a waiter testing the flag under that
        // lock can't miss the wake-up.
        outgoing_wake_ = true;
    }
    outgoing_ready_.notify_all();
}


// Climbs from a nested receiver to the outermost one, whose parent is null. The links are plain
// pointers, so a parent must outlive the receivers below it.
native_receiver& native_receiver::root() {
    native_receiver* r = this;
    while (r->parent_ != nullptr) r = r->parent_;
    return *r;
}


void native_receiver::request_keyframe() {
    send_metadata(protocol::make_keyframe_request_text().c_str(), 0, false, false);
}

void native_receiver::set_multicast_config(const multicast_stream& low, const multicast_stream& high,
                                           const multicast_stream& audio) {
    stream_selection wanted;
    {
        // The selection is copied and this lock let go before the transport lock is taken.
        // set_enabled_streams nests the two as route, then transport, and the opposite nesting
        // here could deadlock.
        std::shared_lock<std::shared_mutex> hold(route_lock_);
        wanted = requested_;
    }
    // Replaced receivers are destroyed after the lock is let go.
    std::unique_ptr<tcp_udp_stream> old_video, old_audio;
    {
        std::lock_guard<std::mutex> hold(transport_lock_);
        // A quality change moves the video to the other group.
        if (!(video_multicast_proxy_ == low) || !(video_multicast_full_ == high) ||
            video_multicast_joined_low_ != context_.low_quality())
            old_video = std::move(video_multicast_rx_.receiver);
        // Moving the receiver out empties the slot, which join_multicast needs: it leaves an
        // occupied slot alone.
        if (!(audio_multicast_ == audio)) old_audio = std::move(audio_multicast_rx_.receiver);
        // Stored before the joins below, which read the group to join from these members.
        video_multicast_proxy_ = low;
        video_multicast_full_ = high;
        audio_multicast_ = audio;
        // The groups usually come after the streams were announced: they are
        // joined now for the streams that are on.
        if (wanted[0] != 0) join_multicast(true);
        if (wanted[1] != 0) join_multicast(false);
    }
}


void native_receiver::publish(const vyn::common::name_value_list& changes) {
    if (context_.monitor != nullptr && !changes.empty()) context_.monitor->update(changes);
}

}  // namespace vyn::reference::recv
