// A connection's life on its event thread: ngtcp2 driven by our sockets and
// timers, the handshake provider run from ngtcp2's crypto callbacks, and the
// streams' sends and receives.
#include "platform/quic/connection_impl.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/quic/listener.h"

namespace qor_quic::details {

namespace {

constexpr size_t cid_length = 16;
constexpr size_t iv_length = 12;
constexpr size_t crypto_buffer = 4096;
// The 4 is the handshake message header that handle_crypto reads: one type byte and a 24-bit
// length. A message body may therefore have up to 65535 bytes.
constexpr size_t max_crypto_backlog = 65535 + 4;
constexpr size_t tx_buffer = 64 * 1024;
constexpr size_t batch_packets = 32;
constexpr size_t max_segmented_bytes = 65000;  // one segmented write stays below 64 KiB
constexpr uint64_t stream_window = 16ull << 20;
// Three streams can fill their windows at once before the connection's own window holds them back.
constexpr uint64_t connection_window = 48ull << 20;
const uint8_t zero_iv[iv_length] = {};
int placeholder_handle;  // header-protection and hash contexts carry no state

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until all n are filled. A request for zero bytes returns at once.
void fill_random(uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = getrandom(out, n, 0);
        if (got <= 0) continue;
        out += got;
        n -= size_t(got);
    }
}

// The tag length given here comes back as aead->max_overhead in encrypt and decrypt, which use it
// to tell the payload from the tag. prepare_new sets the same context for the initial packets and
// for the later ones.
ngtcp2_crypto_ctx crypto_context(size_t tag) {
    ngtcp2_crypto_ctx c{};
    c.aead.native_handle = &placeholder_handle;
    c.aead.max_overhead = tag;
    c.md.native_handle = &placeholder_handle;
    c.hp.native_handle = &placeholder_handle;
    c.max_encryption = UINT64_MAX;
    c.max_decryption_failure = UINT64_MAX;
    return c;
}

// The handle is a bare pointer and owns nothing, so the key must already be in the connection's
// store through keep_key. A key on the stack would dangle as soon as the callback returned. The
// const_cast serves ngtcp2's untyped field; encrypt and decrypt cast back to a const key.
ngtcp2_crypto_aead_ctx aead_of(const tls::packet_key* k) {
    ngtcp2_crypto_aead_ctx c;
    c.native_handle = const_cast<tls::packet_key*>(k);
    return c;
}

// Connection ids are raw bytes and may contain zeros, so the length is passed along rather than
// found by a terminator. The result is the key used with the listener.
std::string id_text(const uint8_t* data, size_t length) { return std::string(reinterpret_cast<const char*>(data), length); }

socklen_t socklen_of(const quic_addr& a) {
    return a.family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

// ngtcp2's callbacks, with access to the connection.
struct ngtcp2_glue {
    // The user pointer is the `this` that make_client and accept gave to ngtcp2 when they created
    // the connection.
    static connection_impl& of(void* user) { return *static_cast<connection_impl*>(user); }

    // Initial keys from a destination connection id, the same both ways.
    static int install_initial(ngtcp2_conn* conn, connection_impl& c, const ngtcp2_cid& id) {
        tls::packet_key read, write;
        c.registration_->provider().initial_keys(id.data, id.datalen, read, write);
        ngtcp2_crypto_cipher_ctx hp{&placeholder_handle};
        // ngtcp2 keeps the handles after this call, so both keys are stored in the connection
        // before their addresses are handed out.
        const auto ra = aead_of(c.keep_key(read)), wa = aead_of(c.keep_key(write));
        return ngtcp2_conn_install_initial_key(conn, &ra, zero_iv, &hp, &wa, zero_iv, &hp, iv_length) == 0
                   ? 0
                   : NGTCP2_ERR_CALLBACK_FAILURE;
    }

    // ngtcp2 calls this when the client writes its first packet, which happens in the first flush
    // of start_outgoing. The order matters: the initial keys must be there before a packet can be
    // protected, and the encoded transport parameters must exist before the session starts,
    // because they travel inside its first message.
    static int client_initial(ngtcp2_conn* conn, void* user) {
        connection_impl& c = of(user);
        const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn);
        if (install_initial(conn, c, *dcid) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
        uint8_t params[512];
        const ngtcp2_ssize n = ngtcp2_conn_encode_local_transport_params(conn, params, sizeof params);
        if (n < 0) return NGTCP2_ERR_CALLBACK_FAILURE;
        tls::session_config cfg;
        cfg.is_server = false;
        cfg.alpn_list = c.registration_->alpn_wire();
        // The server name is the remote host as text.
        char host[64] = {};
        const quic_addr& remote = c.settings_.remote_address;
        if (remote.family() == AF_INET) inet_ntop(AF_INET, &remote.v4.sin_addr, host, sizeof host);
        if (remote.family() == AF_INET6) inet_ntop(AF_INET6, &remote.v6.sin6_addr, host, sizeof host);
        cfg.server_name = std::string(host);
        cfg.local_transport_parameters.assign(params, params + n);
        cfg.callbacks = {&c, receive_parameters, peer_certificate};
        if (failed(c.registration_->provider().start(cfg, *c.registration_->client_configuration().credential,
                                                     c.session_)))
            return NGTCP2_ERR_CALLBACK_FAILURE;
        // No input has arrived yet. run_handshake recognises that case and calls the session once
        // with nothing, which makes it write its opening message.
        return c.run_handshake(0) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    }

    // Both ends derive the first keys from the destination id the client chose, so the server
    // takes the id from the packet and not one of its own.
    static int recv_client_initial(ngtcp2_conn* conn, const ngtcp2_cid* dcid, void* user) {
        return install_initial(conn, of(user), *dcid);
    }

    // A server may move the client to a new connection id: new initial keys.
    static int recv_retry(ngtcp2_conn* conn, const ngtcp2_pkt_hd* hd, void* user) {
        return install_initial(conn, of(user), hd->scid);
    }

    // The crypto error returned here makes ngtcp2_conn_read_pkt fail, and receive_packet then
    // closes the connection as a handshake failure, or as refused when the listener turned it
    // down.
    static int recv_crypto_data(ngtcp2_conn*, ngtcp2_crypto_level level, uint64_t, const uint8_t* data,
                                size_t length, void* user) {
        return of(user).handle_crypto(level, data, length) ? 0 : NGTCP2_ERR_CRYPTO;
    }

    static bool receive_parameters(void* user, const uint8_t* data, uint32_t length) {
        return ngtcp2_conn_decode_remote_transport_params(of(user).conn_, data, length) == 0;
    }
    static bool peer_certificate(void*) { return true; }  // there is never a certificate to look at

    static int encrypt(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* ctx,
                       const uint8_t* plaintext, size_t length, const uint8_t*, size_t, const uint8_t*, size_t) {
        // Protection works in place, so the plaintext moves to dest first; memmove allows the two
        // to overlap. The length passed on includes the tag: with a 16-byte tag, 100 bytes of
        // plaintext make a span of 116.
        if (dest != plaintext) std::memmove(dest, plaintext, length);
        const auto* key = static_cast<const tls::packet_key*>(ctx->native_handle);
        protector().protect(*key, dest, length + aead->max_overhead);
        return 0;
    }
    static int decrypt(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* ctx,
                       const uint8_t* ciphertext, size_t length, const uint8_t*, size_t, const uint8_t*, size_t) {
        // A packet shorter than its tag cannot be valid, and this test also keeps the subtraction
        // below from wrapping round to a huge length.
        if (length < aead->max_overhead) return NGTCP2_ERR_DECRYPT;
        const auto* key = static_cast<const tls::packet_key*>(ctx->native_handle);
        if (!protector().open(*key, ciphertext, length)) return NGTCP2_ERR_DECRYPT;
        if (dest != ciphertext) std::memmove(dest, ciphertext, length - aead->max_overhead);
        return 0;
    }
    static int hp_mask(uint8_t* dest, const ngtcp2_crypto_cipher*, const ngtcp2_crypto_cipher_ctx*,
                       const uint8_t* sample) {
        protector().header_mask(sample, dest);
        return 0;
    }
    // Protection is the same for every registration's provider of a process
    // run: the built-in one. It is fetched once per connection (below).
    // Connections are made on callers' threads while event threads protect
    // packets: the slot is atomic.
    static std::atomic<const tls::provider*>& protector_slot() {
        static std::atomic<const tls::provider*> p{nullptr};
        return p;
    }
    // The acquire pairs with the release store in the connection's constructor. That store comes
    // before any ngtcp2 object exists, so the slot is filled by the time a callback reads it.
    static const tls::provider& protector() { return *protector_slot().load(std::memory_order_acquire); }

    // Each direction moves on by one step: next_key reads the current secret, writes the following
    // one into ngtcp2's buffer and yields the matching packet key. ngtcp2 hands the new secrets
    // back as the current ones at the next update, so the chain needs no state here.
    static int update_key(ngtcp2_conn*, uint8_t* rx_secret, uint8_t* tx_secret, ngtcp2_crypto_aead_ctx* rx_ctx,
                          uint8_t* rx_iv, ngtcp2_crypto_aead_ctx* tx_ctx, uint8_t* tx_iv,
                          const uint8_t* current_rx, const uint8_t* current_tx, size_t secret_length, void* user) {
        if (secret_length != tls::secret_length) return NGTCP2_ERR_CALLBACK_FAILURE;
        connection_impl& c = of(user);
        tls::packet_key rx, tx;
        c.registration_->provider().next_key(current_rx, rx_secret, rx);
        c.registration_->provider().next_key(current_tx, tx_secret, tx);
        *rx_ctx = aead_of(c.keep_key(rx));
        *tx_ctx = aead_of(c.keep_key(tx));
        std::memset(rx_iv, 0, iv_length);
        std::memset(tx_iv, 0, iv_length);
        return 0;
    }

    static void rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) { fill_random(dest, length); }

    // An accepted connection shares the listener's socket, so each new id has to be registered
    // before the peer uses it, or its packets would not find this connection. The ids are also
    // kept in registered_ids_ so that drop_from_listener can withdraw them at the end. An outgoing
    // connection has its own socket and skips this.
    static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user) {
        connection_impl& c = of(user);
        fill_random(cid->data, length);
        cid->datalen = length;
        fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        if (c.listener_) {
            c.registered_ids_.push_back(id_text(cid->data, length));
            c.listener_->register_id(c.registered_ids_.back(), &c);
        }
        return 0;
    }
    static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
        connection_impl& c = of(user);
        if (c.listener_) {
            const std::string id = id_text(cid->data, cid->datalen);
            c.listener_->unregister_id(id);
            // The id leaves the local list as well, so the teardown does not unregister it a
            // second time.
            c.registered_ids_.erase(std::remove(c.registered_ids_.begin(), c.registered_ids_.end(), id),
                                    c.registered_ids_.end());
        }
        return 0;
    }
    static int path_challenge(ngtcp2_conn*, uint8_t* data, void*) {
        fill_random(data, 8);
        return 0;
    }
    // The keys come from the client's destination id just as in install_initial, but ngtcp2 wants
    // them through a separate call that names the version they belong to.
    static int version_negotiation(ngtcp2_conn* conn, uint32_t version, const ngtcp2_cid* client_dcid, void* user) {
        connection_impl& c = of(user);
        tls::packet_key read, write;
        c.registration_->provider().initial_keys(client_dcid->data, client_dcid->datalen, read, write);
        ngtcp2_crypto_cipher_ctx hp{&placeholder_handle};
        const auto ra = aead_of(c.keep_key(read)), wa = aead_of(c.keep_key(write));
        return ngtcp2_conn_install_vneg_initial_key(conn, version, &ra, zero_iv, &hp, &wa, zero_iv, &hp, iv_length) == 0
                   ? 0
                   : NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // The handles point into the connection's key store, which keeps the keys, so there is nothing
    // to free when ngtcp2 drops one.
    static void delete_aead(ngtcp2_conn*, ngtcp2_crypto_aead_ctx*, void*) {}
    static void delete_cipher(ngtcp2_conn*, ngtcp2_crypto_cipher_ctx*, void*) {}

    static int handshake_completed(ngtcp2_conn*, void* user) {
        of(user).connected();
        return 0;
    }

    // A stream the peer opened is entered in the map and tied to its ngtcp2 id before the
    // application sees it, so calls made from the handler find it complete. The handler accepts it
    // by moving the holder's contents out. If the holder is still full afterwards, or no handler
    // is installed, the stream counts as refused.
    static int stream_open(ngtcp2_conn*, int64_t id, void* user) {
        connection_impl& c = of(user);
        auto s = make_stream(c.shared_from_this(), id, nullptr);
        s->local_ = false;
        s->in_map_ = true;
        c.streams_[id] = s;
        ngtcp2_conn_set_stream_user_data(c.conn_, id, s.get());
        stream_type holder(s);
        // From here on the map and the holder are the owners, so the holder alone shows whether
        // the handler took the stream.
        s.reset();
        {
            std::lock_guard lock(c.lock_);
            if (c.on_peer_stream_) c.on_peer_stream_(holder);
        }
        if (holder) {
            // Nobody took it: refused once ngtcp2 has returned.
            c.streams_[id]->reset_requested_ = true;
            // Emptying the holder keeps its destructor from closing the stream and releasing an
            // owner it never had; after_ngtcp2 does the refusal.
            holder.take();
        }
        return 0;
    }

    static int recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                                size_t length, void*, void* stream_user) {
        // Everything counts as consumed: the window moves on at once.
        ngtcp2_conn_extend_max_stream_offset(conn, id, length);
        // The connection's window is separate from the stream's, and both must grow, or the peer
        // would stall once it had sent connection_window bytes in total.
        ngtcp2_conn_extend_max_offset(conn, length);
        auto* s = static_cast<stream_impl*>(stream_user);
        if (s && !s->reset_requested_ && length > 0) {
            std::lock_guard lock(s->lock_);
            // Offered again until consumed; the handler may detach itself.
            while (length > 0 && s->on_data_ && !s->detached_) {
                // The offer stays one below the largest 32-bit value, so a reply of all ones is
                // larger than any offer and means the whole of it. With 1000 bytes offered, a
                // reply of 400 brings a second offer of 600.
                const uint32_t offer = uint32_t(std::min<size_t>(length, UINT32_MAX - 1));
                const uint32_t used = s->on_data_(data, offer);
                if (used >= offer) {
                    data += offer;
                    length -= offer;
                } else if (used == 0) {
                    break;  // a handler that takes nothing drops the rest
                } else {
                    data += used;
                    length -= used;
                }
            }
            // These are cleared after the loop, when on_data_ has returned, so a handler parked
            // here during its own call is not destroyed while it runs.
            s->retired_data_ = nullptr;
            s->retired_closed_ = nullptr;
        }
        if (s && (flags & NGTCP2_STREAM_DATA_FLAG_FIN)) s->fin_requested_ = true;  // answer with our end
        return 0;
    }

    // Acknowledged bytes are added up and compared with each request's end_offset, the stream
    // position just after its last byte. With requests of 100 and 50 bytes, the ends are 100 and
    // 150: acknowledging 120 completes the first, and 30 more complete the second.
    static int acked(ngtcp2_conn*, int64_t, uint64_t, uint64_t length, void*, void* stream_user) {
        auto* s = static_cast<stream_impl*>(stream_user);
        if (!s) return 0;
        s->acked_bytes_ += length;
        // The test on written_ keeps a request that flush has not finished writing in the queue.
        // An empty request could otherwise match by offset alone and take written_ below zero.
        while (!s->queue_.empty() && s->written_ > 0 && s->queue_.front()->end_offset <= s->acked_bytes_) {
            send_request* r = s->queue_.front();
            s->queue_.pop_front();
            --s->written_;
            // The completion is moved out and the request given back before it runs, so the queue
            // is already consistent if it sends again.
            auto done = std::move(r->done);
            give_send_request(r);
            if (done) done(true);
        }
        return 0;
    }

    static int stream_close(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* user, void* stream_user) {
        connection_impl& c = of(user);
        auto it = c.streams_.find(id);
        if (it == c.streams_.end()) return 0;
        // This copy keeps the stream alive through ended() after the map has dropped its own
        // reference. A stream that is no longer in the map has been dealt with and is passed over.
        std::shared_ptr<stream_impl> s = it->second;
        c.streams_.erase(it);
        s->in_map_ = false;
        s->ended();
        return 0;
    }

    // A reset from the peer is answered like a normal end of its data: flush closes our side once
    // the queued requests are written.
    static int stream_reset(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void*, void* stream_user) {
        if (auto* s = static_cast<stream_impl*>(stream_user)) s->fin_requested_ = true;
        return 0;
    }

    // The peer has granted more window, so the next flush may pick this stream again; flush set
    // the flag when ngtcp2 reported the stream as blocked.
    static int extend_stream(ngtcp2_conn*, int64_t, uint64_t, void*, void* stream_user) {
        if (auto* s = static_cast<stream_impl*>(stream_user)) s->blocked_ = false;
        return 0;
    }

    static ngtcp2_callbacks callbacks(bool server) {
        ngtcp2_callbacks cb{};
        // The two roles differ in how they get their initial keys; the callbacks set after this
        // are shared. The comma puts both client assignments under the else.
        if (server)
            cb.recv_client_initial = recv_client_initial;
        else
            cb.client_initial = client_initial, cb.recv_retry = recv_retry;
        cb.recv_crypto_data = recv_crypto_data;
        cb.handshake_completed = handshake_completed;
        cb.encrypt = encrypt;
        cb.decrypt = decrypt;
        cb.hp_mask = hp_mask;
        cb.recv_stream_data = recv_stream_data;
        cb.acked_stream_data_offset = acked;
        cb.stream_open = stream_open;
        cb.stream_close = stream_close;
        cb.stream_reset = stream_reset;
        cb.rand = rand;
        cb.get_new_connection_id = new_connection_id;
        cb.remove_connection_id = remove_connection_id;
        cb.update_key = update_key;
        cb.extend_max_stream_data = extend_stream;
        cb.delete_crypto_aead_ctx = delete_aead;
        cb.delete_crypto_cipher_ctx = delete_cipher;
        cb.get_path_challenge_data = path_challenge;
        cb.version_negotiation = version_negotiation;
        return cb;
    }
};

// ---------------------------------------------------------------------------

connection_impl::connection_impl(registration_type& registration, const connection_settings_type& settings,
                                 event_loop& loop)
    : registration_(&registration), loop_(&loop), settings_(settings) {
    // This has to precede make_client and accept, whose packets are protected through the slot.
    ngtcp2_glue::protector_slot().store(&registration.provider(), std::memory_order_release);
    // Sized once and not grown afterwards: process_ writes through a raw pointer into this buffer,
    // and ngtcp2 keeps pointers to the handshake bytes given to it, so a reallocation would leave
    // both dangling.
    crypto_out_.resize(crypto_buffer);
    process_.buffer = crypto_out_.data();
    process_.buffer_alloc_length = uint32_t(crypto_out_.size());
    tx_.resize(tx_buffer);
}

// finish normally deletes the ngtcp2 object and clears the pointer. This covers a connection that
// is destroyed without having gone through it.
connection_impl::~connection_impl() {
    if (conn_) ngtcp2_conn_del(conn_);
}

// ngtcp2 holds the returned address while later keys are appended, so keys_ must be a container
// that leaves its elements in place when it grows. Old keys stay as well, since packets under them
// can still arrive after an update.
const tls::packet_key* connection_impl::keep_key(const tls::packet_key& key) {
    keys_.push_back(key);
    return &keys_.back();
}

// Reads peer_ and sets max_packet_ besides filling its two arguments, so both callers assign the
// peer address first. The advertised windows equal the maximum ones, which leaves ngtcp2 no room
// to enlarge them later.
void connection_impl::fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p) {
    const settings_type& shared = registration_->settings();
    ngtcp2_settings_default(&s);
    s.initial_ts = monotonic_ns();
    s.handshake_timeout = uint64_t(shared.handshake_timeout_ms) * NGTCP2_MILLISECONDS;
    // Loss on a long path is mostly not congestion: a window that halves at
    // each lost packet carries about a megabit a second at 1% loss and a
    // 200 ms round trip. This one follows the measured rate and round trip.
    s.cc_algo = NGTCP2_CC_ALGO_BBR;
    // Path probing is off and the size limit below applies from the start, so packets have the
    // fixed maximum that flush and the close packets also use.
    s.no_pmtud = 1;
    s.no_tx_udp_payload_size_shaping = 1;
    // Loopback carries large datagrams; other paths keep to an Ethernet MTU.
    max_packet_ = addr_is_loopback(peer_) ? 16384 : 1452;
    s.max_tx_udp_payload_size = max_packet_;
    s.max_window = connection_window;
    s.max_stream_window = stream_window;
    ngtcp2_transport_params_default(&p);
    p.initial_max_streams_bidi = shared.peer_bidi_stream_count;
    // Peers may open bidirectional streams only; stream_open and the sending code handle no other
    // kind.
    p.initial_max_streams_uni = 0;
    p.initial_max_stream_data_bidi_local = stream_window;
    p.initial_max_stream_data_bidi_remote = stream_window;
    p.initial_max_data = connection_window;
    // The connection's own timeout wins when it is set; zero falls back to the one shared by the
    // registration.
    const uint32_t idle = settings_.disconnect_timeout_ms ? settings_.disconnect_timeout_ms : shared.idle_timeout_ms;
    p.max_idle_timeout = uint64_t(idle) * NGTCP2_MILLISECONDS;
    // The largest UDP payload: 65535 less the 8-byte UDP header.
    p.max_udp_payload_size = 65527;
}

bool connection_impl::open(connection_type::connected_handler on_connected, connection_type::closed_handler on_closed,
                           connection_type::peer_stream_handler on_peer_stream) {
    {
        // The handlers are replaced under the callback lock, so none of them is swapped out while
        // another thread is running it.
        std::lock_guard lock(lock_);
        if (ended_.load()) return false;
        on_connected_ = std::move(on_connected);
        on_closed_ = std::move(on_closed);
        on_peer_stream_ = std::move(on_peer_stream);
    }
    if (started_.exchange(true)) return true;  // accepted, or already started: callbacks only
    // The captured shared pointer keeps the connection alive until the task has run, even if the
    // caller drops its holder straight after open.
    loop_->post([self = shared_from_this()] {
        if (!self->start_outgoing()) self->finish({uint64_t(status::internal_error), 0, 1});
    });
    return true;
}

// Runs on the event thread and builds the connection in a fixed order: the socket, then the local
// address it really uses, then the ngtcp2 object that needs both addresses, then the watch and the
// timer. The flush at the end writes the first packet and so sets off client_initial.
bool connection_impl::start_outgoing() {
    if (ended_.load() || shutdown_requested_.load()) return false;
    peer_ = settings_.remote_address;
    socket_ = std::make_shared<udp_socket>();
    quic_addr local = settings_.local_address;
    // A wildcard address carries no useful family, so it takes the peer's; otherwise an IPv4
    // wildcard could be bound for an IPv6 peer. A port the caller chose is kept.
    if (addr_is_unspecified(local)) {
        const uint16_t port = addr_port(local);
        local = quic_addr{};
        local.v4.sin_family = peer_.family();
        addr_set_port(local, port);
    }
    if (failed(socket_->open(local, false))) return false;
    // The local address the system uses towards the peer.
    if (::connect(socket_->fd(), &peer_.sa, socklen_of(peer_)) != 0) return false;
    // Connecting a UDP socket sends nothing. It makes the system choose the route, so the name
    // read back holds the real address and port in place of a wildcard.
    socklen_t n = sizeof local_;
    local_ = quic_addr{};
    getsockname(socket_->fd(), &local_.sa, &n);
    {
        std::lock_guard lock(settings_mutex_);
        settings_.local_address = local_;
    }
    if (!make_client()) return false;
    loop_->watch(socket_->fd(), [this] {
        uint8_t buffer[65536];
        // At most 64 datagrams are taken per wake-up, so one busy connection cannot hold the loop.
        // conn_ is tested again each time because receive_packet may have ended the connection and
        // released the socket.
        for (int i = 0; i < 64 && conn_; ++i) {
            quic_addr from;
            int error = 0;
            const size_t got = socket_->receive(buffer, sizeof buffer, from, &error);
            if (got == 0) {
                note_socket_error(error);
                break;
            }
            receive_packet(from, buffer, got);
        }
        // One flush after the batch lets a single packet acknowledge several received ones.
        flush();
    });
    loop_->add_timed(this);
    flush();
    return true;
}

// Sets what both roles need between creating the ngtcp2 object and the first packet. With a
// keep-alive interval of 20000 ms and an idle timeout of 30000 ms, half the timeout is 15000, and
// the smaller value is used.
void connection_impl::prepare_new(const ngtcp2_transport_params& p) {
    const ngtcp2_crypto_ctx ctx = crypto_context(registration_->provider().tag_length());
    ngtcp2_conn_set_initial_crypto_ctx(conn_, &ctx);
    ngtcp2_conn_set_crypto_ctx(conn_, &ctx);
    // Keep-alives come at most every half idle timeout, or the idle
    // connection would end between two of them.
    ngtcp2_conn_set_keep_alive_timeout(
        conn_, uint64_t(std::min<uint32_t>(registration_->settings().keep_alive_interval_ms,
                                           uint32_t(p.max_idle_timeout / NGTCP2_MILLISECONDS / 2))) *
                   NGTCP2_MILLISECONDS);
}

bool connection_impl::make_client() {
    ngtcp2_cid dcid, scid;
    // A random placeholder for the server's id: the initial keys come from it, and the server
    // answers with an id of its own.
    dcid.datalen = 18;
    fill_random(dcid.data, dcid.datalen);
    scid.datalen = cid_length;
    fill_random(scid.data, scid.datalen);
    ngtcp2_path_storage_init(&path_, &local_.sa, socklen_of(local_), &peer_.sa, socklen_of(peer_), nullptr);
    ngtcp2_settings s;
    ngtcp2_transport_params p;
    fill_settings(s, p);
    p.initial_scid = scid;
    const ngtcp2_callbacks cb = ngtcp2_glue::callbacks(false);
    if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_.path, NGTCP2_PROTO_VER_V1, &cb, &s, &p,
                               ngtcp2_allocator(), this) != 0) {
        // Clearing the pointer makes the checks on conn_, and the destructor, treat the connection
        // as never made.
        conn_ = nullptr;
        return false;
    }
    prepare_new(p);
    return true;
}

bool connection_impl::accept(std::shared_ptr<listener_core> listener, const ngtcp2_pkt_hd& header,
                             const quic_addr& peer, const uint8_t* packet, size_t length) {
    // Marked as started before anyone else can reach the object, so a later open installs handlers
    // and does not try to start an outgoing connection.
    server_ = true;
    started_ = true;
    settings_.encryption = listener->encryption();
    listener_ = std::move(listener);
    // An aliasing pointer: it refers to the listener's socket but shares ownership of the
    // listener, so the socket lives as long as this connection uses it.
    socket_ = std::shared_ptr<udp_socket>(listener_, &listener_->socket());
    peer_ = peer;
    local_ = listener_->local_address();
    settings_.remote_address = peer;
    settings_.local_address = local_;
    ngtcp2_cid scid;
    scid.datalen = cid_length;
    fill_random(scid.data, scid.datalen);
    ngtcp2_path_storage_init(&path_, &local_.sa, socklen_of(local_), &peer_.sa, socklen_of(peer_), nullptr);
    ngtcp2_settings s;
    ngtcp2_transport_params p;
    fill_settings(s, p);
    // The client compares this with the id it first sent, which proves that no one on the way
    // replaced it.
    p.original_dcid = header.dcid;
    p.initial_scid = scid;
    const ngtcp2_callbacks cb = ngtcp2_glue::callbacks(true);
    if (ngtcp2_conn_server_new(&conn_, &header.scid, &scid, &path_.path, header.version, &cb, &s, &p,
                               ngtcp2_allocator(), this) != 0) {
        conn_ = nullptr;
        return false;
    }
    prepare_new(p);
    // The client keeps addressing its own first id until it has seen the server's, so packets
    // under either must reach this connection.
    for (const ngtcp2_cid* id : {static_cast<const ngtcp2_cid*>(&header.dcid), static_cast<const ngtcp2_cid*>(&scid)}) {
        registered_ids_.push_back(id_text(id->data, id->datalen));
        listener_->register_id(registered_ids_.back(), this);
    }
    loop_->add_timed(this);
    // The packet that led to this connection goes through the normal path, so the hello may be
    // read and the connection refused in this call. A cleared conn_ afterwards means it has
    // already ended.
    receive_packet(peer, packet, length);
    if (!conn_) return false;
    flush();
    return true;
}

// Gathers handshake bytes per encryption level and passes them to the session. A server has to
// hold back until the client's hello is complete, because the protocol choice, the peer's
// parameters and the listener's decision all come from it before a session can start. Returning
// true with too few bytes means waiting for more; false ends the connection.
bool connection_impl::handle_crypto(ngtcp2_crypto_level level, const uint8_t* data, size_t length) {
    if (level == NGTCP2_CRYPTO_LEVEL_EARLY) return true;  // no tickets, so no early data
    const int space = level == NGTCP2_CRYPTO_LEVEL_INITIAL ? 0 : level == NGTCP2_CRYPTO_LEVEL_HANDSHAKE ? 1 : 2;
    std::vector<uint8_t>& in = crypto_in_[space];
    if (in.size() + length > max_crypto_backlog) return false;
    in.insert(in.end(), data, data + length);
    if (server_ && !hello_read_) {
        if (space != 0) return false;
        if (in.size() < 4) return true;
        // The header counts the body only. Bytes 1 to 3 of 00 01 2C give 300, so the whole message
        // has 304 bytes, and with 280 buffered the call returns and waits.
        const size_t whole = 4 + (size_t(in[1]) << 16 | size_t(in[2]) << 8 | in[3]);
        if (whole > max_crypto_backlog) return false;
        if (in.size() < whole) return true;
        tls::client_hello hello;
        if (!registration_->provider().read_client_hello(in.data(), whole, hello)) return false;
        // The first protocol the client offers that this side speaks.
        const std::vector<uint8_t>& ours = registration_->alpn_wire();
        std::vector<uint8_t> chosen;
        // Both lists hold a length byte before each name. The outer loop follows the client's
        // order, so its preference decides: if it offers a then b and this side lists b then a, a
        // is chosen. An empty name, or one running past the end of the list, stops the search.
        for (size_t i = 0; i < hello.alpn_list.size() && chosen.empty();) {
            const size_t n = hello.alpn_list[i];
            if (n == 0 || n > hello.alpn_list.size() - i - 1) break;
            for (size_t j = 0; j < ours.size(); j += 1 + ours[j])
                if (ours[j] == n && std::memcmp(&ours[j + 1], &hello.alpn_list[i + 1], n) == 0) {
                    // The length byte is copied too, because the session takes its list in the
                    // same form; the settings below drop it.
                    chosen.assign(ours.begin() + long(j), ours.begin() + long(j + 1 + n));
                    break;
                }
            i += 1 + n;
        }
        if (chosen.empty() || !hello.has_transport_parameters) return false;
        if (ngtcp2_conn_decode_remote_transport_params(conn_, hello.transport_parameters.data(),
                                                       hello.transport_parameters.size()) != 0)
            return false;
        hello_read_ = true;
        {
            std::lock_guard lock(settings_mutex_);
            settings_.negotiated_alpn.assign(chosen.begin() + 1, chosen.end());
        }
        // The offer comes after the protocol and the peer's parameters are known, but before any
        // answer is written. refused_ lets receive_packet report a refusal instead of a failed
        // handshake.
        if (!listener_->offer(shared_from_this())) {
            refused_ = true;
            return false;
        }
        uint8_t params[512];
        const ngtcp2_ssize n = ngtcp2_conn_encode_local_transport_params(conn_, params, sizeof params);
        if (n < 0) return false;
        tls::session_config cfg;
        cfg.is_server = true;
        cfg.alpn_list = chosen;
        cfg.local_transport_parameters.assign(params, params + n);
        // No callbacks are given, since the peer's parameters were already decoded from the hello
        // above.
        cfg.callbacks = {this, nullptr, nullptr};
        if (failed(registration_->provider().start(cfg, *registration_->server_configuration().credential, session_)))
            return false;
    }
    if (!session_) return false;
    // The hello is still in the buffer, so the new session now consumes it from the first byte.
    return run_handshake(space);
}

// Feeds the buffered bytes to the session until they run out or it takes none. length goes in as
// what is available and comes back as what was consumed; whatever remains is kept for the next
// call.
bool connection_impl::run_handshake(int space) {
    std::vector<uint8_t>& in = crypto_in_[space];
    size_t at = 0;
    for (;;) {
        uint32_t length = uint32_t(in.size() - at);
        // The client speaks first, so its very first call has no input. Once output has been
        // submitted this cannot hold again, and an empty buffer ends the loop.
        const bool starting = !server_ && session_ && at == 0 && in.empty() && crypto_submitted_ == 0;
        if (length == 0 && !starting) break;
        const uint32_t flags = session_->process(tls::data_type::crypto, in.data() + at, length, process_);
        if (flags & tls::result_error) return false;
        // Applied before looking at how much was consumed, because the opening call consumes
        // nothing and still produces output.
        apply_handshake_result(flags);
        if (length == 0) break;
        at += length;
    }
    in.erase(in.begin(), in.begin() + long(at));
    return true;
}

// Stores the key, then hands it to ngtcp2 for its level and direction. The 1-RTT calls pass the
// secret as well, since ngtcp2 returns it to update_key as the current one. Other key types are
// ignored.
void connection_impl::install_key(tls::key_type type, bool read, const tls::packet_key& key) {
    const tls::packet_key* k = keep_key(key);
    const ngtcp2_crypto_aead_ctx a = aead_of(k);
    ngtcp2_crypto_cipher_ctx hp{&placeholder_handle};
    if (type == tls::key_handshake) {
        if (read)
            ngtcp2_conn_install_rx_handshake_key(conn_, &a, zero_iv, iv_length, &hp);
        else
            ngtcp2_conn_install_tx_handshake_key(conn_, &a, zero_iv, iv_length, &hp);
    } else if (type == tls::key_1rtt) {
        if (read)
            ngtcp2_conn_install_rx_key(conn_, k->secret.secret, tls::secret_length, &a, zero_iv, iv_length, &hp);
        else
            ngtcp2_conn_install_tx_key(conn_, k->secret.secret, tls::secret_length, &a, zero_iv, iv_length, &hp);
    }
}

void connection_impl::apply_handshake_result(uint32_t flags) {
    // Keys the call made: each is installed once. Read keys are then
    // forgotten; write keys stay (the server reads its 1-RTT secret again
    // for the client final).
    for (int t : {tls::key_handshake, tls::key_1rtt}) {
        if (process_.read_keys[t]) {
            install_key(tls::key_type(t), true, *process_.read_keys[t]);
            process_.read_keys[t].reset();
        }
        if (process_.write_keys[t] && !write_installed_[t]) {
            install_key(tls::key_type(t), false, *process_.write_keys[t]);
            write_installed_[t] = true;
        }
    }
    // Keys go in before the output of the same step, so bytes of a new level have a write key when
    // flush next packs them. Completion is reported last, when both are in place.
    submit_handshake_output();
    if (flags & tls::result_handshake_complete) ngtcp2_conn_handshake_completed(conn_);
}

// The offsets count from the start of all output, and zero means that level has not begun. With a
// total of 900, handshake data from 120 and 1-RTT data from 800, the pieces are 0 to 120, 120 to
// 800 and 800 to 900. crypto_submitted_ makes a later call continue where this one stopped.
void connection_impl::submit_handshake_output() {
    const uint32_t total = process_.buffer_total_length;
    while (crypto_submitted_ < total) {
        const uint32_t p = crypto_submitted_;
        const uint32_t hs = process_.buffer_offset_handshake, app = process_.buffer_offset_1rtt;
        ngtcp2_crypto_level level;
        uint32_t end;
        if (hs == 0 || p < hs) {
            level = NGTCP2_CRYPTO_LEVEL_INITIAL;
            end = hs == 0 ? total : std::min(hs, total);
        } else if (app == 0 || p < app) {
            level = NGTCP2_CRYPTO_LEVEL_HANDSHAKE;
            end = app == 0 ? total : std::min(app, total);
        } else {
            level = NGTCP2_CRYPTO_LEVEL_APPLICATION;
            end = total;
        }
        // The bytes stay in place until the connection goes: ngtcp2 keeps them.
        ngtcp2_conn_submit_crypto_data(conn_, level, crypto_out_.data() + p, end - p);
        crypto_submitted_ = end;
    }
}

// Reports the handshake's end once. A server stored its protocol when it read the hello, so only a
// client copies it here. settings_mutex_ is released before the handler runs, so the handler can
// change settings without blocking on it.
void connection_impl::connected() {
    if (connected_reported_) return;
    connected_reported_ = true;
    if (!server_) {
        std::string alpn;
        if (session_) {
            const uint8_t* entry = process_.negotiated_alpn;
            // The first byte of the entry is the length of the name that follows.
            if (entry) alpn.assign(reinterpret_cast<const char*>(entry + 1), entry[0]);
        }
        std::lock_guard lock(settings_mutex_);
        settings_.negotiated_alpn = alpn;
    }
    std::lock_guard lock(lock_);
    if (on_connected_) on_connected_();
}

void connection_impl::receive_packet(const quic_addr& from, const uint8_t* packet, size_t length) {
    if (!conn_ || closing_) return;
    // The path is a copy with the sender's actual address in it, so ngtcp2 can notice a peer whose
    // address has changed. path_ itself stays as it was.
    ngtcp2_path path = path_.path;
    quic_addr remote = from;
    path.remote.addr = &remote.sa;
    path.remote.addrlen = socklen_of(remote);
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet, length, monotonic_ns());
    if (rv == 0) {
        after_ngtcp2();
        return;
    }
    // The peer has closed the connection. No answer is due, so the connection ends with the peer's
    // code and with the peer as initiator.
    if (rv == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error e;
        ngtcp2_conn_get_connection_close_error(conn_, &e);
        finish({0, e.error_code, 2});
        return;
    }
    // ngtcp2 asks for the connection to be dropped here, so it ends without a close packet being
    // written.
    if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_RETRY) {
        finish({uint64_t(status::aborted), 0, 1});
        return;
    }
    if (ngtcp2_err_is_fatal(rv) || rv == NGTCP2_ERR_CRYPTO || rv == NGTCP2_ERR_CALLBACK_FAILURE) {
        close_with_error(refused_ ? uint64_t(status::connection_refused) : uint64_t(status::handshake_failure), rv);
        return;
    }
    ++dropped_;  // a packet ngtcp2 could not use
}

// Turns a library error into a transport code, tells the peer and ends the connection. If no
// packet can be written the connection ends all the same. tx_ is overwritten, so flush sends its
// pending batch before calling this, and callers return straight away because conn_ is gone.
void connection_impl::close_with_error(uint64_t st, int liberr) {
    if (!conn_) return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &path_.path, &pi, tx_.data(), max_packet_,
                                                              &ccerr, monotonic_ns());
    if (n > 0) send_packets(tx_.data(), size_t(n), size_t(n));
    finish({st, ccerr.error_code, 1});
}

void connection_impl::after_ngtcp2() {
    // Calls made inside ngtcp2's callbacks run now that it has returned.
    std::vector<int64_t> refused;
    for (auto& [id, s] : streams_)
        if (s->reset_requested_ && !s->fin_sent_) refused.push_back(id);
    // The ids are collected first and each is looked up again afterwards, since shutting a stream
    // down may change the map being walked. fin_sent_ keeps a refused stream from being handled
    // twice.
    for (int64_t id : refused) {
        ngtcp2_conn_shutdown_stream(conn_, id, 0);
        auto it = streams_.find(id);
        if (it != streams_.end()) it->second->fin_sent_ = true;
    }
}

// Many requests between two turns of the loop share one posted task. The flag is cleared before
// flush runs, so a request that arrives during the flush posts another and is not lost.
void connection_impl::post_flush() {
    if (!flush_posted_.exchange(true)) loop_->post([this] {
        flush_posted_ = false;
        flush();
    });
}

// Touches the ngtcp2 object, so it belongs on the event thread. If the connection is gone, or the
// peer's stream limit is reached, the stream is told that it has ended and does not wait for a
// later chance.
void connection_impl::attach_stream(const std::shared_ptr<stream_impl>& s) {
    if (!conn_ || closing_) {
        s->ended();
        return;
    }
    int64_t id;
    if (ngtcp2_conn_open_bidi_stream(conn_, &id, s.get()) != 0) {
        s->ended();
        return;
    }
    s->id_ = id;
    s->in_map_ = true;
    streams_[id] = s;
}

void connection_impl::send_packets(const uint8_t* data, size_t size, size_t segment) {
    note_socket_error(socket_->send(peer_, data, size, segment));
}

// The system tells a connected socket when the peer refused a packet (no
// one on the port) or cannot be reached (no route, host down). An attempt
// that has never completed its handshake then ends at once, as it ends
// when the peer refuses it, instead of waiting out its timeout; a
// connection that is up rides such reports out as passing loss.
void connection_impl::note_socket_error(int error) {
    // Sets a flag and nothing more, because the callers are still in the middle of sending or
    // reading; flush ends the connection when its own work is done.
    if (server_ || connected_reported_) return;
    if (error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH) unreachable_ = true;
}

// Turns all waiting work into packets, on the event thread. It first takes over what other threads
// queued, then carries out a requested shutdown, and otherwise packs stream data and control
// frames until ngtcp2 has nothing more to send or may not send. It runs after received packets,
// after timers and after posted requests.
void connection_impl::flush() {
    if (!conn_ || closing_) return;
    // Sends and shutdowns other threads asked for.
    for (auto& [id, s] : streams_) {
        std::lock_guard lock(s->incoming_mutex_);
        for (send_request* r : s->incoming_) {
            // The running total after adding this request becomes its end_offset, which acked
            // later compares with the acknowledged bytes.
            s->queued_bytes_ = r->end_offset = s->queued_bytes_ + [&] {
                uint64_t n = 0;
                for (uint32_t i = 0; i < r->count; ++i) n += r->buffers[i].len;
                return n;
            }();
            s->queue_.push_back(r);
        }
        s->incoming_.clear();
        if (s->shutdown_requested_) {
            s->fin_requested_ = true;
            // A receiving end that closes also tells the sender to stop.
            if (!s->local_ && !s->read_stopped_) {
                s->read_stopped_ = true;
                ngtcp2_conn_shutdown_stream_read(conn_, id, 0);
            }
        }
    }
    if (shutdown_requested_.load()) {
        // The flag makes receive_packet and a nested flush return early while the close packet is
        // being written. Sends still in the queue are not waited for; finish ends their streams.
        closing_ = true;
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
        ngtcp2_pkt_info pi{};
        const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &path_.path, &pi, tx_.data(), max_packet_,
                                                                  &ccerr, monotonic_ns());
        if (n > 0) send_packets(tx_.data(), size_t(n), size_t(n));
        closing_ = false;
        // A reason noted earlier takes precedence; otherwise the close is reported with no
        // initiator, as one asked for locally.
        finish(pending_reason_.initiator ? pending_reason_ : closed_reason_type{0, 0, 0});
        return;
    }

    const uint64_t now = monotonic_ns();
    size_t used = 0, segment = 0, packets = 0;
    auto send_batch = [&] {
        if (used) send_packets(tx_.data(), used, segment);
        used = segment = packets = 0;
    };
    // The member vector is reused so that its storage survives from one flush to the next.
    std::vector<stream_impl*>& candidates = candidates_;
    candidates.clear();
    for (auto& [id, s] : streams_)
        if (!s->blocked_ && (s->written_ < s->queue_.size() || (s->fin_requested_ && !s->fin_sent_)))
            candidates.push_back(s.get());
    size_t next = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        stream_impl* s = nullptr;
        // The same test as for the candidates is repeated because each write changes the stream's
        // state. When no stream is left, s stays null and the call below writes control data such
        // as acknowledgements.
        while (next < candidates.size()) {
            stream_impl* c = candidates[next];
            if (!c->blocked_ && (c->written_ < c->queue_.size() || (c->fin_requested_ && !c->fin_sent_))) {
                s = c;
                break;
            }
            ++next;
        }
        ngtcp2_vec vec[stream_type::max_buffers];
        size_t nvec = 0;
        uint32_t flags = 0;
        if (s) {
            // This lets ngtcp2 leave the packet open when there is room, so data from several
            // streams can share it.
            flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            size_t r = s->written_;
            uint32_t vi = s->vec_index_;
            size_t off = s->vec_offset_;
            while (r < s->queue_.size() && nvec < stream_type::max_buffers) {
                send_request* q = s->queue_[r];
                if (vi >= q->count) {
                    ++r;
                    vi = 0;
                    off = 0;
                    continue;
                }
                if (q->buffers[vi].len > off) {
                    vec[nvec].base = q->buffers[vi].base + off;
                    vec[nvec].len = q->buffers[vi].len - off;
                    ++nvec;
                }
                ++vi;
                off = 0;
            }
            // The end of the stream may go along only if all queued data is in vec. When the slots
            // fill up on the very last buffer, r has not moved on, so the end waits for another
            // round.
            bool all = r >= s->queue_.size();
            if (all && s->fin_requested_) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize datalen = -1;
        ngtcp2_pkt_info pi{};
        uint8_t* out = tx_.data() + used;
        const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &path_.path, &pi, out, max_packet_, &datalen, flags,
                                                         s ? s->id_ : -1, nvec ? vec : nullptr, nvec, now);
        // The taken length is handled before n is looked at, because ngtcp2 can accept data and
        // still return the negative code that asks for more. It stays -1 if no stream data was
        // accepted.
        if (s && datalen >= 0) {
            // Advance over what ngtcp2 took.
            uint64_t take = uint64_t(datalen);
            while (take > 0 && s->written_ < s->queue_.size()) {
                send_request* q = s->queue_[s->written_];
                if (s->vec_index_ >= q->count) {
                    ++s->written_;
                    s->vec_index_ = 0;
                    s->vec_offset_ = 0;
                    continue;
                }
                // With buffers of 100 and 50 bytes and 120 taken, the first is used up and the
                // position becomes index 1, offset 20.
                const size_t left = q->buffers[s->vec_index_].len - s->vec_offset_;
                if (take >= left) {
                    take -= left;
                    ++s->vec_index_;
                    s->vec_offset_ = 0;
                } else {
                    s->vec_offset_ += take;
                    take = 0;
                }
            }
            // Requests whose last buffers were empty are written too.
            while (s->written_ < s->queue_.size()) {
                send_request* q = s->queue_[s->written_];
                // The loop above stops once take is zero, so a request whose last byte has just
                // been taken is counted as written here as well.
                while (s->vec_index_ < q->count && q->buffers[s->vec_index_].len == s->vec_offset_) {
                    ++s->vec_index_;
                    s->vec_offset_ = 0;
                }
                if (s->vec_index_ < q->count) break;
                ++s->written_;
                s->vec_index_ = 0;
                s->vec_offset_ = 0;
            }
            // ngtcp2 may have taken only part of the data, and then the end has not gone out
            // either, so the flag also needs an empty backlog.
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->written_ >= s->queue_.size()) s->fin_sent_ = true;
        }
        if (n < 0) {
            // The packet is unfinished, so the next call must continue in the same place; used is
            // unchanged and out therefore stays the same.
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                if (s) s->blocked_ = n == NGTCP2_ERR_STREAM_DATA_BLOCKED;
                // Nothing more can be written on this stream, so it is marked as done to keep it
                // from being picked again. Its requests stay in the queue until the stream ends.
                if (s && n != NGTCP2_ERR_STREAM_DATA_BLOCKED) s->fin_sent_ = true, s->written_ = s->queue_.size();
                ++next;
                continue;
            }
            send_batch();
            close_with_error(uint64_t(status::internal_error), int(n));
            return;
        }
        if (n == 0) {
            if (s) {
                ++next;  // this stream cannot go on now; others or control data may
                if (next < candidates.size()) continue;
            }
            break;
        }
        // Runs of equal-sized packets leave in one segmented write; a
        // shorter packet ends a run, a longer one starts the next.
        if (packets == 0) {
            segment = size_t(n);
        } else if (size_t(n) > segment) {
            // Packets of 1452, 1452 and 600 bytes leave as one write of 3504 with segment 1452.
            // With 600 and then 1452, the first leaves alone, and the second moves to the front of
            // the buffer and starts a new run.
            send_packets(tx_.data(), used, segment);
            std::memmove(tx_.data(), out, size_t(n));
            used = packets = 0;
            segment = size_t(n);
        }
        used += size_t(n);
        ++packets;
        // The last test leaves room for another full packet: at 16384 bytes a batch ends after
        // three, since 49152 + 16384 exceeds 65000. At 1452 bytes the limit of 32 packets comes
        // first, with 46464 bytes.
        if (size_t(n) < segment || packets >= batch_packets || used + max_packet_ > max_segmented_bytes) send_batch();
    }
    send_batch();
    if (unreachable_) finish({uint64_t(status::unreachable), 0, 1});
}

// The largest value means no deadline, which is what a connection without an ngtcp2 object needs.
uint64_t connection_impl::deadline() const {
    if (!conn_) return UINT64_MAX;
    return ngtcp2_conn_get_expiry(conn_);
}

void connection_impl::on_deadline() {
    if (!conn_) return;
    const int rv = ngtcp2_conn_handle_expiry(conn_, monotonic_ns());
    // An idle connection ends silently, as QUIC has it: the peer's timer runs out as well, so no
    // packet is sent.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        finish({uint64_t(status::connection_idle), 0, 1});
        return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        finish({uint64_t(status::connection_idle), 0, 1});
        return;
    }
    if (rv != 0) {
        close_with_error(uint64_t(status::internal_error), rv);
        return;
    }
    // Handling the expiry only updates ngtcp2's state; the retransmissions and delayed
    // acknowledgements it calls for are written here.
    flush();
}

void connection_impl::drop_from_listener() {
    if (!listener_) return;
    for (const std::string& id : registered_ids_) listener_->unregister_id(id);
    registered_ids_.clear();
}

// Ends the connection once, on the event thread. The socket watch, the timer and the listener's
// ids go first, so no new event reaches a connection being taken apart. The streams end next, then
// on_closed_ runs, and the ngtcp2 object, the socket and the listener are let go after that.
// ended_ comes last, so a waiting close returns after the handler has finished.
void connection_impl::finish(const closed_reason_type& reason) {
    if (ended_.load()) return;
    // A handler may drop the last outside reference, and this one keeps the object alive to the
    // end of the function.
    auto keep = shared_from_this();
    // An accepted connection uses the listener's socket, which must stay watched for the other
    // connections.
    if (socket_ && !listener_) loop_->unwatch(socket_->fd());
    loop_->remove_timed(this);
    drop_from_listener();
    // Streams end first: their pending sends complete with false.
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, s] : streams) {
        s->in_map_ = false;
        s->ended();
    }
    {
        std::lock_guard lock(lock_);
        if (on_closed_) on_closed_(reason);
    }
    // The handlers are moved into locals so that they, and whatever they captured, are destroyed
    // after lock_ has been released.
    connection_type::connected_handler a;
    connection_type::closed_handler b;
    connection_type::peer_stream_handler c;
    {
        std::lock_guard lock(lock_);
        a = std::move(on_connected_);
        b = std::move(on_closed_);
        c = std::move(on_peer_stream_);
    }
    if (conn_) {
        ngtcp2_conn_del(conn_);
        conn_ = nullptr;
    }
    socket_.reset();
    listener_.reset();
    {
        // Setting the flag under the mutex closes the gap in which close has tested it but is not
        // yet waiting, and would miss the signal.
        std::lock_guard lock(end_mutex_);
        ended_ = true;
    }
    end_signal_.notify_all();
}

bool connection_impl::close() {
    shutdown();
    if (event_loop::on_any_event_thread()) return true;  // an event thread never waits for QUIC
    // Not started: nothing to wait for once the request has run.
    if (!started_.load()) {
        std::lock_guard lock(end_mutex_);
        ended_ = true;
        return true;
    }
    // The event thread needs lock_ to run the closed handler, so a caller that holds it would wait
    // forever. Each level is given up before the wait and taken again afterwards, which leaves the
    // caller's depth as it was.
    const uint32_t depth = lock_.depth_held();
    for (uint32_t i = 0; i < depth; ++i) lock_.unlock();
    {
        std::unique_lock lock(end_mutex_);
        end_signal_.wait(lock, [&] { return ended_.load(); });
    }
    for (uint32_t i = 0; i < depth; ++i) lock_.lock();
    return true;
}

// The flag is set before the flush is posted, so that flush is sure to see it. Before open there
// is no flush to post, and start_outgoing reads the flag instead.
bool connection_impl::shutdown() {
    if (ended_.load()) return true;
    shutdown_requested_ = true;
    if (started_.load()) post_flush();
    return true;
}

bool connection_impl::update_settings(const connection_settings_type& s) {
    std::lock_guard lock(settings_mutex_);
    // Two fields can change on a live connection; the others in the argument are ignored.
    settings_.send_buffering = s.send_buffering;
    settings_.stream_scheduling_scheme = s.stream_scheduling_scheme;
    return true;
}

// The ngtcp2 object belongs to the event thread, so another thread posts the reading and waits for
// it. The task refers to this function's locals, which is why the wait has no timeout. It returns
// false if the connection has ended by the time the task runs.
bool connection_impl::statistics(connection_statistics_type& out) {
    if (ended_.load()) return false;
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    auto read = [&] {
        if (conn_) {
            ngtcp2_conn_stat st;
            ngtcp2_conn_get_conn_stat(conn_, &st);
            // ngtcp2 measures in nanoseconds and the figures here are microseconds: 25000000
            // becomes 25000. A minimum that still has its starting value means no sample yet and
            // is reported as 0.
            out.rtt = uint32_t(st.smoothed_rtt / 1000);
            out.min_rtt = uint32_t(st.min_rtt == UINT64_MAX ? 0 : st.min_rtt / 1000);
            out.max_rtt = uint32_t(st.latest_rtt / 1000);
            out.congestion_window = uint32_t(std::min<uint64_t>(st.cwnd, UINT32_MAX));
            out.dropped_packets = dropped_;
            out.reordered_packets = reordered_;
            ok = true;
        }
    };
    // Posting and then waiting on the loop's own thread would never finish, so the reading is done
    // directly.
    if (loop_->on_thread()) {
        read();
        return ok;
    }
    loop_->post([&] {
        read();
        std::lock_guard lock(m);
        done = true;
        // Signalled while m is held: the waiter cannot return and destroy cv until this task has
        // finished with it.
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return ok;
}

}  // namespace qor_quic::details
