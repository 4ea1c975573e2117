/*
 * Runs both ends of a handshake in one process without sockets: the bytes one end writes into its
 * buffer are cut out and fed to the other. An empty feed starts a client, the server answers with
 * two messages at once, and the client's short final message completes the server. At each step
 * the tests compare result flags, consumed counts, buffer offsets and whole messages, which a
 * predictable random source makes possible. Further tests feed damaged messages, offer a ticket,
 * and call the key and configuration functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/quic/handshake/handshake.h"
#include "transport/quic/handshake/packet_keys.h"
#include "transport/scramble/scramble_constants.h"

using namespace qor_quic;
using namespace qor_quic::handshake;
using bytes = std::vector<uint8_t>;

namespace {

// A protocol list in wire form: a length byte of 10, then the ten characters. That makes 11 bytes,
// the list length that appears inside the golden messages.
const bytes alpn_vyn = {10, 'V', 'Y', 'N', '_', 'S', 'D', 'K', '_', 'v', '5'};

// What the callbacks saw, and how they are to answer. The context gets its address as the
// connection pointer and hands it back as the void* argument.
struct peer_record {
    bytes transport_parameters;
    bool refuse_certificate = false;
    int certificate_calls = 0;
};

bool record_parameters(void* c, const uint8_t* d, uint32_t n) {
    static_cast<peer_record*>(c)->transport_parameters.assign(d, d + n);
    return true;
}
bool answer_certificate(void* c) {
    auto* p = static_cast<peer_record*>(c);
    // Counted before the answer, so a refused certificate counts as a call too.
    ++p->certificate_calls;
    return !p->refuse_certificate;
}

// Random bytes that name their draw: the first draw is all 0x11, the next 0x22.
random_source counting_random() {
    // The counter is shared through the pointer, so copies of the lambda carry on one sequence
    // instead of each starting again at 0x11.
    auto n = std::make_shared<int>(0);
    return [n](uint8_t* out, size_t length) { std::memset(out, 0x11 * ++*n, length); };
}

std::unique_ptr<security_config> make_security(bool server) {
    credential_config c;
    if (server) {
        c.type = tls::credential_type_server_without_certificate;
        c.flags = 0x54;
    } else {
        c.flags = 0x55;
    }
    // No ticket callback is given here; the ticket test sets one on the finished server
    // configuration.
    peer_callbacks cb{record_parameters, nullptr, answer_certificate};
    std::unique_ptr<security_config> out;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function cannot
    // do. The end_point constructor has the same limit.
    EXPECT_EQ(create_security_config(c, 0, cb, out), status::success);
    return out;
}

// One end of a handshake: its context and its process state over a buffer.
struct end_point {
    // Declared before ctx, so destroyed after it: the context is configured with a raw pointer to
    // this object. An end_point must also stay where it was built, because the configuration takes
    // the address of peer.
    std::unique_ptr<security_config> security;
    std::unique_ptr<context> ctx;
    tls::process_state state;
    bytes buffer = bytes(4096);
    peer_record peer;

    end_point(bool server, bytes alpn, bytes params, std::optional<std::string> name = std::nullopt) {
        security = make_security(server);
        context_config cfg;
        cfg.is_server = server;
        cfg.alpn_list = std::move(alpn);
        cfg.security = security.get();
        cfg.connection = &peer;
        cfg.server_name = std::move(name);
        cfg.local_transport_parameters = std::move(params);
        cfg.random = counting_random();
        EXPECT_EQ(create_context(cfg, ctx), status::success);
        // The state writes through this raw pointer, so buffer must not be resized once it is set.
        state.buffer = buffer.data();
        state.buffer_alloc_length = uint32_t(buffer.size());
    }
    // consumed goes in as the input length and comes back as the number of bytes used. When it
    // comes back 0, the caller has to feed the same bytes again from the start. Output is added
    // behind what the state has already written.
    uint32_t feed(const bytes& input, uint32_t& consumed) {
        consumed = uint32_t(input.size());
        return process_data(*ctx, tls::data_type::crypto, input.data(), consumed, state);
    }
    // Takes a half-open range, counted from the first byte this end ever wrote. The client's final
    // message is therefore at 86 to 94, behind its 86-byte first one.
    bytes written(uint32_t from, uint32_t to) const { return bytes(buffer.begin() + from, buffer.begin() + to); }
};

bytes client_initial_golden() {
    // Type 1, then the body length in three bytes, high byte first. 82 is 2 + 32 for the start, 7
    // for the fields after it, and 17 + 17 + 7 for the three extensions; with the header the
    // message has 86 bytes.
    bytes m = {1, 0, 0, 82, 0x03, 0x02};
    // These 32 bytes stay zero although the client has a random source: none of its draws appears
    // in this message.
    m.resize(6 + 32, 0);
    // The last two bytes are the extension list length, 17 + 17 + 7 = 41. They sit at offsets 43
    // and 44, which the malformed cases overwrite.
    m.insert(m.end(), {0, 0, 0, 1, 0, 0, 41});
    // server name: {type 0, 13, {11, 0, 8, "10.0.0.2"}}
    m.insert(m.end(), {0, 0, 0, 13, 0, 11, 0, 0, 8, '1', '0', '.', '0', '.', '0', '.', '2'});
    // protocols: {type 16, 13, {11, list}}
    m.insert(m.end(), {0, 16, 0, 13, 0, 11});
    m.insert(m.end(), alpn_vyn.begin(), alpn_vyn.end());
    // 57 is the extension type that the tests also pass to read_client_initial. The three bytes
    // behind the length are the client's transport parameters, unchanged.
    m.insert(m.end(), {0, 57, 0, 3, 0xAA, 0xBB, 0xCC});
    return m;
}

bytes server_handshake_golden() {
    // 65 is 32 random bytes, 7 bytes of lengths and fields, 23 of extensions and 3 for the empty
    // certificate list at the end.
    bytes m = {4, 0, 0, 65};
    // The value of the second draw: the server's first draw, 0x11, went into its ServerInitial.
    m.insert(m.end(), 32, 0x22);
    // Both lengths here have their low byte first, unlike the message header and the lengths
    // inside the extensions.
    m.insert(m.end(), {3, 0, 23, 0, 0, 0, 0});  // K = 3, extensions 10 + 2 + 11, empty list
    m.insert(m.end(), {0, 16, 0, 13, 0, 11});
    m.insert(m.end(), alpn_vyn.begin(), alpn_vyn.end());
    m.insert(m.end(), {0, 57, 0, 2, 0x51, 0x52, 0, 0, 0});
    return m;
}

}  // namespace

TEST(QuicHandshake, ClientInitialIsLaidOutByteForByte) {
    end_point client(false, alpn_vyn, {0xAA, 0xBB, 0xCC}, std::string("10.0.0.2"));
    uint32_t consumed = 0;
    // A client has nothing to read at first; the empty input only makes it write its opening
    // message.
    const uint32_t flags = client.feed({}, consumed);
    EXPECT_EQ(flags, tls::result_data);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(client.state.buffer_length, 86u);
    EXPECT_EQ(client.written(0, 86), client_initial_golden());
    EXPECT_FALSE(client.ctx->ticket_flag());

    client_initial_info info;
    ASSERT_TRUE(read_client_initial(client.buffer.data(), 86, 57, info));
    EXPECT_EQ(info.server_name, "10.0.0.2");
    EXPECT_EQ(bytes(info.alpn_list, info.alpn_list + info.alpn_list_length), alpn_vyn);
    EXPECT_EQ(bytes(info.transport_parameters, info.transport_parameters + info.transport_parameters_length),
              (bytes{0xAA, 0xBB, 0xCC}));

    // A header that claims less than the fixed part, inside a longer input.
    bytes short_claim = client_initial_golden();
    // The header now claims an empty body while 86 bytes are there, so the reader has to keep to
    // the claimed length and not to the input size. The second call passes 44 bytes, one short of
    // the end of the extension list length.
    short_claim[3] = 0;
    EXPECT_FALSE(read_client_initial(short_claim.data(), short_claim.size(), 57, info));
    EXPECT_FALSE(read_client_initial(short_claim.data(), 44, 57, info));
}

TEST(QuicHandshake, FullExchangeGivesBothEndsTheSameKeys) {
    end_point client(false, alpn_vyn, {0xAA, 0xBB, 0xCC}, std::string("10.0.0.2"));
    end_point server(true, alpn_vyn, {0x51, 0x52});
    uint32_t consumed = 0;
    client.feed({}, consumed);
    const bytes hello = client.written(0, client.state.buffer_length);

    // A message not yet whole consumes nothing and is no error.
    EXPECT_EQ(server.feed(bytes(hello.begin(), hello.end() - 1), consumed), 0u);
    EXPECT_EQ(consumed, 0u);
    // The whole message is fed again, including the 85 bytes offered before, as none of those were
    // consumed. The server then writes both its messages in this one call.
    const uint32_t sflags = server.feed(hello, consumed);
    EXPECT_EQ(consumed, hello.size());
    EXPECT_EQ(sflags, tls::result_data | tls::result_read_key_updated | tls::result_write_key_updated);
    EXPECT_EQ(server.ctx->server_name(), "10.0.0.2");
    // The first message ends here: a 4-byte header and a body of 1 + 32 + 3 = 36. Bytes from this
    // offset on belong to the handshake keys.
    EXPECT_EQ(server.state.buffer_offset_handshake, 40u);
    bytes server_initial = {3, 0, 0, 36, 0};
    server_initial.insert(server_initial.end(), 32, 0x11);
    server_initial.insert(server_initial.end(), 3, 0);
    EXPECT_EQ(server.written(0, 40), server_initial);
    EXPECT_EQ(server.written(40, server.state.buffer_length), server_handshake_golden());
    // Equal offsets mean that nothing has been written for the 1-RTT keys yet, although the server
    // already has them as its write key before the client has finished.
    EXPECT_EQ(server.state.buffer_offset_1rtt, server.state.buffer_length);
    EXPECT_EQ(server.state.write_key, tls::key_1rtt);

    EXPECT_EQ(client.feed(server_initial, consumed), tls::result_read_key_updated | tls::result_write_key_updated);
    EXPECT_EQ(consumed, 40u);
    // The client's 86 bytes so far went out before it had handshake keys, so its next output
    // starts at this offset.
    EXPECT_EQ(client.state.buffer_offset_handshake, 86u);
    // This one message brings the server's parameters, the certificate question and the protocol
    // choice. The client completes here, one step ahead of the server, and writes its final
    // message.
    const uint32_t cflags = client.feed(server_handshake_golden(), consumed);
    EXPECT_EQ(consumed, 69u);
    EXPECT_EQ(cflags, tls::result_handshake_complete | tls::result_data | tls::result_read_key_updated |
                          tls::result_write_key_updated);
    EXPECT_EQ(client.peer.transport_parameters, (bytes{0x51, 0x52}));
    EXPECT_EQ(client.peer.certificate_calls, 1);
    EXPECT_EQ(client.written(86, 94), (bytes{2, 0, 0, 4, 1, 0, 0, 0}));
    EXPECT_EQ(client.state.buffer_offset_1rtt, 94u);
    uint8_t alpn[16];
    uint32_t alpn_length = sizeof alpn;
    ASSERT_EQ(get_negotiated_alpn(*client.ctx, alpn, &alpn_length), status::success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(alpn), alpn_length), "VYN_SDK_v5");
    // The length is an in and out value. With room for 4 the call fails but reports the 10 bytes
    // needed, which do not include the list's length byte.
    alpn_length = 4;
    EXPECT_EQ(get_negotiated_alpn(*client.ctx, alpn, &alpn_length), status::buffer_too_small);
    EXPECT_EQ(alpn_length, 10u);

    // The server completes only now. There is no data flag, as it has nothing to answer.
    EXPECT_EQ(server.feed(client.written(86, 94), consumed), tls::result_handshake_complete | tls::result_read_key_updated);
    EXPECT_EQ(consumed, 8u);
    EXPECT_TRUE(server.state.handshake_complete);
    EXPECT_EQ(server.ctx->security(), nullptr);

    // Keys are checked crosswise, since what one end writes with the other must read with, at both
    // levels.
    for (int k : {tls::key_handshake, tls::key_1rtt}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(client.state.read_keys[k] && server.state.write_keys[k]);
        EXPECT_EQ(0, std::memcmp(client.state.read_keys[k]->value, server.state.write_keys[k]->value, 8));
        EXPECT_EQ(0, std::memcmp(client.state.write_keys[k]->value, server.state.read_keys[k]->value, 8));
    }
    // Without this, a derivation that gave the same value at every level would pass the loop
    // above.
    EXPECT_NE(0, std::memcmp(client.state.read_keys[tls::key_handshake]->value,
                             client.state.read_keys[tls::key_1rtt]->value, 8));

    // The server's ticket message.
    const uint32_t before = server.state.buffer_length;
    const bytes ticket = {9, 8, 7};
    uint32_t length = 3;
    // The ticket passes through process_data as another data type. The server only wraps it: type
    // 5, a three-byte length of 3, then the bytes as given.
    EXPECT_EQ(process_data(*server.ctx, tls::data_type::ticket, ticket.data(), length, server.state), tls::result_data);
    EXPECT_EQ(server.written(before, server.state.buffer_length), (bytes{5, 0, 0, 3, 9, 8, 7}));
    EXPECT_EQ(server.ctx->state(), 5u);
}

TEST(QuicHandshake, ProtocolOutsideTheClientsListEndsTheHandshake) {
    // This client offers only "abc", while the server knows only the other protocol. It is the
    // client that must reject the choice, when it reads the server's handshake message.
    end_point client(false, {3, 'a', 'b', 'c'}, {}, std::string("h"));
    uint32_t consumed;
    client.feed({}, consumed);
    end_point server(true, alpn_vyn, {});
    bytes hello = client.written(0, client.state.buffer_length);
    server.feed(hello, consumed);
    client.feed(server.written(0, 40), consumed);
    EXPECT_EQ(client.feed(server.written(40, server.state.buffer_length), consumed), tls::result_error);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(client.state.negotiated_alpn, nullptr);
    EXPECT_FALSE(client.state.handshake_complete);
}

TEST(QuicHandshake, RefusedCertificateIsAnAlert) {
    end_point client(false, alpn_vyn, {}, std::string("h"));
    client.peer.refuse_certificate = true;
    uint32_t consumed;
    client.feed({}, consumed);
    client.feed({3, 0, 0, 36, 0, 1, 2}, consumed);  // too short a ServerInitial
    EXPECT_EQ(consumed, 0u);
    // The complete message starts again from its first byte, because the seven bytes offered
    // before were not consumed.
    bytes server_initial = {3, 0, 0, 36, 0};
    server_initial.insert(server_initial.end(), 32, 0x11);
    // Five bytes and 32 random ones make 37; the resize adds the three closing zeros.
    server_initial.resize(40);
    client.feed(server_initial, consumed);
    EXPECT_EQ(client.feed(server_handshake_golden(), consumed), tls::result_error);
    // 42 is the TLS alert bad_certificate.
    EXPECT_EQ(client.state.alert_code, 42);
}

// Malformed messages: each is an error with nothing consumed, and the
// processors read nothing outside the input (the sanitizer build checks).
TEST(QuicHandshake, LengthsReachingPastTheirStructureAreErrors) {
    struct malformed {
        const char* what;
        bool to_server;
        bytes message;
    };
    bytes hello = client_initial_golden();
    // Works on a copy and overwrites bytes in place, so the message keeps its size and only the
    // length field under test is wrong.
    auto with = [](bytes m, size_t at, std::initializer_list<uint8_t> v) {
        std::copy(v.begin(), v.end(), m.begin() + at);
        return m;
    };
    // Offsets used below: 36 has the certificate length, 38 the extensions length, 45 the length
    // of the protocol extension and 49 that of the protocol itself. For example, 11 at offset 49
    // claims one byte more than the ten that follow.
    bytes handshake = server_handshake_golden();
    // In the client message each changed length is one too large: the list at 43 goes from 41 to
    // 42, the first extension at 47 from 13 to 14, the name at 52 from 8 to 9. With 14, the next
    // extension would be read one byte late and its length as 0x0D00.
    const std::vector<malformed> cases = {
        {"extension list past the message", true, with(hello, 43, {0, 42})},
        {"extension past the list", true, with(hello, 47, {0, 14})},
        {"server name past its extension", true, with(hello, 52, {0, 9})},
        {"ClientInitial shorter than its fixed part", true, {1, 0, 0, 4, 3, 2, 0, 0}},
        {"client final instead of ClientInitial", true, {2, 0, 0, 4, 1, 0, 0, 0}},
        {"certificate list past the message", false, with(handshake, 36, {200, 0})},
        {"extensions past the message", false, with(handshake, 38, {29, 0})},
        {"protocol length past its extension", false, with(handshake, 49, {11})},
        {"protocol extension past the list", false, with(handshake, 45, {0, 40})},
        {"server handshake shorter than its fixed part", false, {4, 0, 0, 4, 0, 0, 0, 0}},
        {"ticket before the handshake", false, {5, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new end for each row, so no error state carries over to the next.
        end_point e(c.to_server, alpn_vyn, {0x51, 0x52});
        uint32_t consumed;
        if (!c.to_server) {
            e.feed({}, consumed);
            // A server handshake is only reached after a ServerInitial, so that one is fed first.
            // The ticket row goes without it on purpose.
            if (c.message[0] == 4) {
                bytes si = {3, 0, 0, 36, 0};
                si.insert(si.end(), 32, 0x11);
                si.resize(40);
                e.feed(si, consumed);
            }
        }
        const bytes message(c.message);  // exact size: nothing past it is readable
        EXPECT_EQ(e.feed(message, consumed), tls::result_error);
        EXPECT_EQ(consumed, 0u);
    }
}

TEST(QuicHandshake, MessagesOver65535BytesAreErrors) {
    for (bool server : {true, false}) {
        end_point e(server, alpn_vyn, {});
        uint32_t consumed;
        if (!server) e.feed({}, consumed);
        bytes big(4 + 65536, 0);
        big[0] = server ? 1 : 4;
        // The high byte of the three-byte length, so the header claims 65536, one more than
        // allowed. Waiting for the rest would be wrong here, unlike with an incomplete message of
        // normal size.
        big[1] = 1;  // 65536
        EXPECT_EQ(e.feed(big, consumed), tls::result_error);
        EXPECT_EQ(consumed, 0u);
        // Only the header is known yet: still an error, not a wait.
        EXPECT_EQ(e.feed(bytes(big.begin(), big.begin() + 4), consumed), tls::result_error);
    }
}

TEST(QuicHandshake, TicketOfferedAndAccepted) {
    end_point client(false, alpn_vyn, {}, std::string("h"));
    // A client with a ticket: rebuild its context with one.
    context_config cfg;
    cfg.alpn_list = alpn_vyn;
    // The new context borrows the security configuration and the peer record that client already
    // owns, so both live as long as before.
    cfg.security = client.security.get();
    cfg.connection = &client.peer;
    cfg.resumption_ticket = {0xEE, 0xEF};
    cfg.random = counting_random();
    ASSERT_EQ(create_context(cfg, client.ctx), status::success);
    uint32_t consumed;
    client.feed({}, consumed);
    EXPECT_TRUE(client.ctx->ticket_flag());
    // With a ticket the client can write under the early key right after its first message, before
    // any answer.
    EXPECT_EQ(client.state.write_key, tls::key_0rtt);

    end_point server(true, alpn_vyn, {});
    // Set before the server's first feed, since the ticket arrives in the client's first message.
    // It accepts just the two-byte ticket offered above.
    server.security->callbacks.receive_ticket = [](void*, const uint8_t* d, uint32_t n) {
        return n == 2 && d[0] == 0xEE;
    };
    const uint32_t sflags = server.feed(client.written(0, client.state.buffer_length), consumed);
    EXPECT_TRUE(sflags & tls::result_early_data_accept);
    // Offset 4 is the first body byte of the ServerInitial. It is 0 in the full exchange and 2
    // here, where the ticket was accepted.
    EXPECT_EQ(server.buffer[4], 0x02);
    EXPECT_TRUE(server.state.read_keys[tls::key_0rtt].has_value());
    EXPECT_EQ(client.feed(server.written(0, 40), consumed),
              tls::result_early_data_accept | tls::result_read_key_updated | tls::result_write_key_updated);
    EXPECT_TRUE(client.state.session_resumed);
    EXPECT_EQ(0, std::memcmp(client.state.write_keys[tls::key_0rtt]->value, server.state.read_keys[tls::key_0rtt]->value, 8));
}

TEST(QuicHandshakeKeys, FoldTagAndUpdates) {
    uint8_t secret[32];
    for (int i = 0; i < 32; ++i) secret[i] = uint8_t(i);
    uint8_t value[8];
    ASSERT_TRUE(fold_key(1, secret, value));
    // The expected bytes are sums of secret bytes eight apart. Type 1 takes all 32: byte 1 is 1 +
    // 9 + 17 + 25 = 52. Byte 0 comes to 48 and is expected one higher. Type 0 stops after 16, so
    // byte 1 is 1 + 9 = 10.
    EXPECT_EQ(bytes(value, value + 8), (bytes{49, 52, 56, 60, 64, 68, 72, 76}));
    ASSERT_TRUE(fold_key(0, secret, value));  // 16 key bytes only
    EXPECT_EQ(bytes(value, value + 8), (bytes{8, 10, 12, 14, 16, 18, 20, 22}));
    EXPECT_FALSE(fold_key(3, secret, value));

    tls::packet_key key = make_packet_key(tls::key_1rtt, secret);
    bytes packet = {1, 2, 3, 4, 5};
    // The size given to encrypt includes the room for the tag. The payload keeps its bytes, and
    // only the end of the buffer is filled.
    packet.resize(5 + tag_length);
    ASSERT_EQ(encrypt(key.value, packet.data(), packet.size()), status::success);
    EXPECT_EQ(bytes(packet.begin(), packet.begin() + 5), (bytes{1, 2, 3, 4, 5}));
    // The tag is the key's 8-byte value followed by the fixed fill, so a key with another value
    // cannot accept the packet below.
    bytes tag(key.value, key.value + 8);
    tag.insert(tag.end(), vyn::transport::quic_keys::tag_fill.begin(), vyn::transport::quic_keys::tag_fill.end());
    EXPECT_EQ(bytes(packet.begin() + 5, packet.end()), tag);
    EXPECT_EQ(decrypt(key.value, packet.data(), packet.size()), status::success);
    uint8_t other_secret[32];
    std::memset(other_secret, 0x99, sizeof other_secret);
    tls::packet_key other = make_packet_key(tls::key_1rtt, other_secret);
    EXPECT_EQ(decrypt(other.value, packet.data(), packet.size()), status::invalid_parameter);

    const uint8_t addend = vyn::transport::quic_keys::key_update_addend;
    tls::packet_key first = key, second, third;
    ASSERT_EQ(update_packet_key(first, second), status::success);
    // Copied before second becomes the input of the next update, so the check sees it as it was
    // made.
    const tls::packet_key second_made = second;
    ASSERT_EQ(update_packet_key(second, third), status::success);
    // An update adds the addend to byte 0 of the secret and leaves the other 31 alone. With an
    // addend of 7, byte 0 goes 0, 7, 14.
    EXPECT_EQ(second_made.secret.secret[0], uint8_t(0 + addend));
    EXPECT_EQ(third.secret.secret[0], uint8_t(0 + 2 * addend));
    EXPECT_EQ(0, std::memcmp(third.secret.secret + 1, secret + 1, 31));
    EXPECT_NE(0, std::memcmp(second.value, key.value, 8));
    tls::packet_key handshake_key = make_packet_key(tls::key_handshake, secret);
    // Only 1-RTT keys can be updated; a handshake key is refused.
    EXPECT_EQ(update_packet_key(handshake_key, second), status::invalid_state);

    uint8_t masks[32];
    // Filled with ones first, so the zeros expected afterwards must have been written by the call:
    // two masks of 16 bytes.
    std::memset(masks, 0xFF, sizeof masks);
    compute_header_masks(masks, 2);
    EXPECT_EQ(bytes(masks, masks + 32), bytes(32, 0));
}

// The fixed values both ends share. Changing any of them breaks every peer
// already deployed: these bytes must stay.
TEST(QuicHandshakeKeys, FixedValuesAreFrozen) {
    namespace k = vyn::transport::quic_keys;
    EXPECT_EQ(k::stream_id_mask, 0x5E1A9C37u);
    EXPECT_EQ(k::stream_key_word, 0x51564E56u);
    EXPECT_EQ(k::stream_key_tail, 0xA7C3E91D2B6F4805ull);
    EXPECT_EQ(k::fold_aead_type, 1u);
    EXPECT_EQ(k::key_update_addend, 7);
    const uint8_t cid[8] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
    tls::packet_key read, write;
    make_initial_keys(k::initial_salt_v1.data(), cid, sizeof cid, read, write);
    // Both directions are expected to have the same initial value, so neither end has to know
    // which of the two is its own.
    EXPECT_EQ(bytes(read.value, read.value + 8), bytes(write.value, write.value + 8));
    EXPECT_EQ(bytes(read.value, read.value + 8), (bytes{0xEA, 0xA6, 0x54, 0x50, 0xD1, 0x39, 0xBE, 0x55}));
    tls::packet_key zero = derive_packet_key(tls::key_0rtt);
    EXPECT_EQ(bytes(zero.value, zero.value + 8), (bytes{0x5C, 0x75, 0xE5, 0xD3, 0x99, 0x4A, 0x63, 0xBD}));
    EXPECT_EQ(bytes(k::tag_fill.begin(), k::tag_fill.end()), (bytes{0x54, 0x41, 0x47, 0x2D, 0x56, 0x59, 0x4E, 0x21}));
}

TEST(QuicHandshakeConfig, CredentialChecks) {
    struct row {
        uint32_t type, flags;
        bool has_certificate;
        status expected;
    };
    const row rows[] = {
        {tls::credential_type_none, 0x55, false, status::success},
        {tls::credential_type_server_without_certificate, 0x54, false, status::success},
        {tls::credential_type_certificate_file, 0x00, true, status::success},
        {tls::credential_type_certificate_file, 0x00, false, status::invalid_parameter},
        {7, 0x00, false, status::invalid_parameter},
        {tls::credential_type_none, 0x00, false, status::invalid_parameter},  // server without type
        {tls::credential_type_certificate_file, 0x01, true, status::not_supported},  // client with one
        {tls::credential_type_none, 0x09, false, status::not_supported},  // OCSP
        {tls::credential_type_none, 0x21, false, status::not_supported},  // deferred validation
        {tls::credential_type_none, 0x03, false, status::invalid_parameter},  // asynchronous, no handler
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << r.flags);
        credential_config c;
        c.type = r.type;
        c.flags = r.flags;
        c.has_certificate = r.has_certificate;
        std::unique_ptr<security_config> out;
        EXPECT_EQ(create_security_config(c, 0, {}, out), r.expected);
        EXPECT_EQ(out != nullptr, r.expected == status::success);
        // For a server the list length is 3 even in the row that has a certificate: the same
        // three-byte empty list as in the golden message.
        if (out && !(r.flags & 1)) {
            EXPECT_EQ(out->certificate_list_length, 3);
        }
    }
    context_config cfg;
    // One byte more than a two-byte length field can express.
    cfg.server_name = std::string(65536, 'x');
    std::unique_ptr<context> ctx;
    EXPECT_EQ(create_context(cfg, ctx), status::invalid_parameter);
}
