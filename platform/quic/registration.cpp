/*
 * Builds a registration step by step: the protocol list in wire form, the settings, the server and
 * client credentials, and last the event loops. A failed step returns null before a loop exists,
 * so the destructor then has nothing to wait for. Teardown posts a marker to each loop and waits
 * for it, round after round, before the loops go. The allocator hooks stand apart from this and
 * keep totals for the whole process.
 */
#include "platform/quic/registration.h"

#include <ngtcp2/ngtcp2.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <malloc.h>

namespace qor_quic::details {

library_allocations& ngtcp2_allocations() {
    static library_allocations counts;
    return counts;
}

namespace {

// Totals only grow: a free subtracts nothing, and a request counts even when it returns null. A
// malloc of 100 bytes, then a realloc to 150, adds 2 calls and 250 bytes.
void count(size_t n) {
    ngtcp2_allocations().calls.fetch_add(1, std::memory_order_relaxed);
    ngtcp2_allocations().bytes.fetch_add(n, std::memory_order_relaxed);
}
void* counted_malloc(size_t n, void*) {
    void* p = std::malloc(n);
    count(n);
    return p;
}
void counted_free(void* p, void*) { std::free(p); }
void* counted_calloc(size_t k, size_t n, void*) {
    void* p = std::calloc(k, n);
    count(k * n);
    return p;
}
void* counted_realloc(void* p, size_t n, void*) {
    void* q = std::realloc(p, n);
    count(n);
    return q;
}

constexpr int event_threads = 2;

}  // namespace

const ngtcp2_mem* ngtcp2_allocator() {
    static const ngtcp2_mem mem{nullptr, counted_malloc, counted_free, counted_calloc, counted_realloc};
    return &mem;
}

std::unique_ptr<configuration_type> configuration_type::create(const tls::provider& provider, bool is_server,
                                                               bool require_client_authentication,
                                                               bool validate_peer) {
    auto c = std::make_unique<configuration_type>();
    c->is_server = is_server;
    c->require_client_authentication = require_client_authentication;
    c->validate_peer = validate_peer;
    c->credential_type = is_server ? uint32_t(tls::credential_type_server_without_certificate) : uint32_t(tls::credential_type_none);
    uint32_t flags = is_server ? 0u : uint32_t(tls::credential_flag_client);
    if (require_client_authentication) flags |= tls::credential_flag_require_client_authentication;
    flags |= tls::credential_flag_indicate_certificate_received;
    if (!validate_peer) flags |= tls::credential_flag_no_certificate_validation;
    // The registration's server call gives 0x40 + 0x10 + 0x04 = 0x54; its client call adds 0x01
    // and gives 0x55.
    c->credential_flags = flags;
    if (failed(provider.load_credential(c->credential_type, flags, c->credential))) return nullptr;
    return c;
}

std::unique_ptr<registration_type> registration_type::create(const std::vector<std::string>& alpn,
                                                             const tls::provider& provider) {
    std::unique_ptr<registration_type> r(new registration_type);
    // Only the pointer is kept, so the provider must outlive the registration.
    r->provider_ = &provider;
    r->alpn_ = alpn;
    for (const std::string& a : alpn) {
        // The wire form has one length byte, so an entry holds 1 to 255 bytes; "h3" becomes 02 68
        // 33.
        if (a.empty() || a.size() > 255) return nullptr;
        r->alpn_wire_.push_back(uint8_t(a.size()));
        r->alpn_wire_.insert(r->alpn_wire_.end(), a.begin(), a.end());
    }
    settings_type& s = r->settings_;
    s.keep_alive_interval_ms = 20000;
    s.peer_bidi_stream_count = 65535;
    s.send_buffering_enabled = false;
    s.pacing_enabled = false;
    s.is_set_flags = is_set_keep_alive | is_set_peer_bidi_stream_count | is_set_send_buffering | is_set_pacing;
    r->server_ = configuration_type::create(provider, true, true, false);
    if (!r->server_) return nullptr;
    r->client_ = configuration_type::create(provider, false, true, false);
    if (!r->client_) return nullptr;
    for (int i = 0; i < event_threads; ++i) r->loops_.push_back(std::make_unique<event_loop>());
    return r;
}

registration_type::~registration_type() {
    // Work on one thread may post the last deletions to another: let every
    // thread run dry a few rounds before any of them stops.
    for (int round = 0; round < 3; ++round)
        for (auto& loop : loops_) {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            loop->post([&] {
                std::lock_guard lock(m);
                done = true;
                // Notified with the lock held: the waiter cannot return and destroy this
                // stack-held condition variable while the call is still using it.
                cv.notify_all();
            });
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
        }
    loops_.clear();
}

event_loop& registration_type::next_loop() {
    // Calls get loops 0, 1, 0, 1 and so on. Relaxed order is enough, as the counter only spreads
    // load and guards no other data.
    return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
}

}  // namespace qor_quic::details
