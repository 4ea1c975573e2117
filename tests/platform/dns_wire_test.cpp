// Reading and writing multicast-DNS messages: crafted malformed datagrams
// are refused whole and leave nothing in the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dnssd/dns_wire.h"
#include "platform/dnssd/mdns_engine.h"

using namespace vyn::dnssd;

namespace {

using bytes = std::vector<uint8_t>;

// The 12 header bytes: a zero id, then flags and four counts, high byte first. The question count
// lands in bytes 4 and 5 and the answer count in 6 and 7, which cases below patch by index.
bytes header(uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0) {
    return {0, 0, uint8_t(flags >> 8), uint8_t(flags), uint8_t(qd >> 8), uint8_t(qd), uint8_t(an >> 8), uint8_t(an),
            uint8_t(ns >> 8), uint8_t(ns), uint8_t(ar >> 8), uint8_t(ar)};
}

void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Wire form of an uncompressed name: each label behind its length byte, then a zero for the root.
// Label lengths are not checked here.
bytes name(std::initializer_list<std::string> labels) {
    bytes b;
    for (const auto& l : labels) {
        b.push_back(uint8_t(l.size()));
        b.insert(b.end(), l.begin(), l.end());
    }
    b.push_back(0);
    return b;
}

// Placed straight after the header, it can be reached from later names by the pointer bytes 0xC0,
// 12.
const bytes vyn_type = name({"_vyn", "_tcp", "local"});  // 17 bytes at offset 12

// type, class IN, TTL 120, data length.
bytes record_head(uint16_t type, uint16_t length) {
    // The length is written as given and never compared with the data that follows, so a case can
    // make it lie.
    return {uint8_t(type >> 8), uint8_t(type), 0, 1, 0, 0, 0, 120, uint8_t(length >> 8), uint8_t(length)};
}

// A valid response: "_vyn._tcp.local" PTR "abc._vyn._tcp.local" (target compressed).
bytes valid_ptr() {
    // 0x8400 marks an authoritative response.
    bytes b = header(0x8400, 0, 1);
    append(b, vyn_type);
    append(b, record_head(type_ptr, 6));
    // Four bytes of label and two of pointer make up the data length of 6.
    append(b, {3, 'a', 'b', 'c', 0xC0, 12});
    return b;
}

// `what` labels a failed expectation; `packet` is the whole datagram, header included.
struct malformed_case {
    const char* what;
    bytes packet;
};

std::vector<malformed_case> malformed_cases() {
    std::vector<malformed_case> cases;
    // Puts the given owner name at offset 12, ahead of correct fields for an A record.
    auto with_name = [](const bytes& owner) {
        bytes b = header(0x8400, 0, 1);
        append(b, owner);
        append(b, record_head(type_a, 4));
        append(b, {10, 0, 0, 1});
        return b;
    };
    // The pointer sits at offset 12 and names offset 12, so a reader that just follows it would
    // never end.
    cases.push_back({"pointer to itself", with_name({0xC0, 12})});
    // Offset 14 lies right behind the pointer and holds a zero, which would pass for the root name
    // if forward pointers were followed. Compression may refer only to earlier bytes.
    cases.push_back({"pointer forwards", with_name({0xC0, 14, 0, 0})});
    {
        // 12: label "a" then pointer to 17; 17: pointer back to 12 (a loop).
        bytes b = header(0x8400, 0, 1);
        // Each round would also collect a label, so looking only for a pointer that names itself
        // would miss this loop.
        append(b, {1, 'a', 0xC0, 17, 0, 0xC0, 12});
        cases.push_back({"pointer loop through a label", b});
    }
    // Names offset 255 in a datagram of 28 bytes.
    cases.push_back({"pointer past the end", with_name({0xC0, 0xFF})});
    cases.push_back({"pointer cut in half", [] {
                         bytes b = header(0x8400, 0, 1);
                         // The datagram ends on the first pointer byte, so the reader must check
                         // the length again before taking the second.
                         b.push_back(0xC0);
                         return b;
                     }()});
    // The top two bits of a length byte are 00 for a label and 11 for a pointer. 64 sets them to
    // 01, which is why labels stop at 63.
    cases.push_back({"label of 64 bytes (reserved type 0x40)", with_name([] {
                         bytes n{0x40};
                         n.insert(n.end(), 64, 'x');
                         n.push_back(0);
                         return n;
                     }())});
    // Here the top bits are 10, also neither label nor pointer.
    cases.push_back({"label type 0x80", with_name({0x80, 'x', 0})});
    // Each label is legal by itself, but together they take 5 * 64 + 1 = 321 bytes.
    cases.push_back({"name over 255 bytes", with_name([] {
                         bytes n;
                         for (int i = 0; i < 5; ++i) {
                             n.push_back(63);
                             n.insert(n.end(), 63, 'y');
                         }
                         n.push_back(0);
                         return n;
                     }())});
    cases.push_back({"name over 255 bytes through pointers", [] {
                         // Three labels of 63 at 12 (a good name), then one that adds
                         // another 63 and points back to them.
                         bytes b = header(0x8400, 0, 1, 0, 1);
                         // This name takes 3 * 64 + 1 = 193 bytes. The second adds 64 and expands
                         // to 257, though it fills only 66 bytes in the packet, so the limit must
                         // count the expanded form.
                         for (int i = 0; i < 3; ++i) {
                             b.push_back(63);
                             b.insert(b.end(), 63, 'z');
                         }
                         b.push_back(0);
                         append(b, record_head(type_a, 4));
                         append(b, {10, 0, 0, 1});
                         bytes second{63};
                         second.insert(second.end(), 63, 'q');
                         append(second, {0xC0, 12});
                         append(b, second);
                         append(b, record_head(type_a, 4));
                         append(b, {10, 0, 0, 2});
                         return b;
                     }()});
    // The label claims 20 bytes, but only 16 follow its length byte, counting the rest of the
    // record.
    cases.push_back({"label past the end", with_name({20, 'a', 'b'})});
    cases.push_back({"answer count past the end", [] {
                         bytes b = valid_ptr();
                         // Claims a second answer where the datagram ends.
                         b[7] = 2;
                         return b;
                     }()});
    cases.push_back({"counts that cannot fit", [] {
                         bytes b = valid_ptr();
                         // 65535 questions are claimed in a datagram of 45 bytes.
                         b[4] = b[5] = 0xFF;
                         return b;
                     }()});
    cases.push_back({"data length past the end", [] {
                         bytes b = header(0x8400, 0, 1);
                         append(b, vyn_type);
                         // 200 bytes of data are announced and 4 follow.
                         append(b, record_head(type_txt, 200));
                         append(b, {3, 'a', '=', 'b'});
                         return b;
                     }()});
    cases.push_back({"PTR target shorter than its data", [] {
                         bytes b = header(0x8400, 0, 1);
                         append(b, vyn_type);
                         // The target ends after 6 of the 8 bytes, and the two left over make the
                         // record bad.
                         append(b, record_head(type_ptr, 8));
                         append(b, {3, 'a', 'b', 'c', 0xC0, 12, 0, 0});
                         return b;
                     }()});
    cases.push_back({"PTR target running past its data", [] {
                         bytes b = header(0x8400, 0, 1);
                         append(b, vyn_type);
                         // The data ends inside the label, yet the datagram holds the whole name.
                         // A reader that checks only against the datagram's end would accept it.
                         append(b, record_head(type_ptr, 2));
                         append(b, {3, 'a', 'b', 'c', 0xC0, 12});
                         return b;
                     }()});
    cases.push_back({"SRV shorter than its fixed part", [] {
                         bytes b = header(0x8400, 0, 1);
                         append(b, vyn_type);
                         // Priority, weight and port alone take 6 bytes, before any target.
                         append(b, record_head(type_srv, 4));
                         append(b, {0, 0, 0, 0});
                         return b;
                     }()});
    cases.push_back({"TXT string past its data", [] {
                         bytes b = header(0x8400, 0, 1);
                         append(b, vyn_type);
                         append(b, record_head(type_txt, 3));
                         // The string claims 9 bytes with 2 left in the record's data.
                         append(b, {9, 'a', '='});
                         return b;
                     }()});
    cases.push_back({"A of five bytes", [] {
                         bytes b = header(0x8400, 0, 1);
                         append(b, vyn_type);
                         // An IPv4 address is exactly 4 bytes, so a longer record is refused
                         // rather than cut.
                         append(b, record_head(type_a, 5));
                         append(b, {10, 0, 0, 1, 9});
                         return b;
                     }()});
    cases.push_back({"bytes after the last record", [] {
                         bytes b = valid_ptr();
                         b.push_back(0);
                         return b;
                     }()});
    // Seven bytes, where the header needs 12.
    cases.push_back({"short header", bytes{0, 0, 0x84, 0, 0, 0, 0}});
    cases.push_back({"question cut short", [] {
                         bytes b = header(0, 1, 0);
                         append(b, vyn_type);
                         // Type and class take 4 bytes after the name; only one is there.
                         b.push_back(0);
                         return b;
                     }()});
    cases.push_back({"a good record followed by a bad one", [] {
                         bytes b = valid_ptr();
                         // The first record is valid and could be cached on its own. The second
                         // has an owner pointer past the end, and that must discard both.
                         b[7] = 2;
                         append(b, {0xC0, 0xFF});
                         append(b, record_head(type_a, 4));
                         append(b, {10, 0, 0, 1});
                         return b;
                     }()});
    cases.push_back({"non-zero opcode", [] {
                         bytes b = valid_ptr();
                         // Sets the opcode, held in bits 3 to 6 of this byte, to 1; multicast DNS
                         // uses only 0.
                         b[2] |= 0x08;
                         return b;
                     }()});
    return cases;
}

}  // namespace

TEST(DnsWire, MalformedDatagramsAreRefusedWholeAndCacheNothing) {
    // One engine takes all the cases, so a record left by any of them would still show in the
    // later checks.
    mdns_engine engine;
    const auto cases = malformed_cases();
    for (const auto& c : cases) {
        dns_message m;
        EXPECT_FALSE(parse_message(c.packet.data(), c.packet.size(), m)) << c.what;
        // Each case alone in a buffer of its own size, so ASan sees any read past it.
        std::vector<uint8_t> exact(c.packet);
        engine.take_datagram(exact.data(), exact.size(), 7, 0x0100000A, mdns_port);
        EXPECT_EQ(engine.cache_size(), 0u) << c.what;
    }
    // Each case must count as exactly one refusal, so a datagram dropped without being counted
    // fails here.
    EXPECT_EQ(engine.refused_datagrams(), cases.size());
    // The counterpart: a valid datagram with the same remaining arguments is cached, so the
    // refusals above came from the contents.
    const bytes good = valid_ptr();
    engine.take_datagram(good.data(), good.size(), 7, 0x0100000A, mdns_port);
    EXPECT_EQ(engine.cache_size(), 1u);
}

TEST(DnsWire, CompressedNamesAreReadThroughBackwardPointers) {
    const bytes b = valid_ptr();
    dns_message m;
    ASSERT_TRUE(parse_message(b.data(), b.size(), m));
    ASSERT_EQ(m.answers.size(), 1u);
    EXPECT_EQ(m.answers[0].name.text(), "_vyn._tcp.local.");
    // Read as the label "abc" followed by the name at offset 12. The text form ends in the root's
    // dot.
    EXPECT_EQ(m.answers[0].target.text(), "abc._vyn._tcp.local.");
    EXPECT_EQ(m.answers[0].ttl, 120u);
}

TEST(DnsWire, WrittenMessagesReadBack) {
    dns_name service, host;
    // The final dot is optional in text: this name has none and the next one does.
    ASSERT_TRUE(dns_name::from_text("_vyn._tcp.local", service));
    ASSERT_TRUE(dns_name::from_text("vyn-1.local.", host));
    // The prefix becomes a single label, dot and spaces included; the last expectation of this
    // test checks that it was not split.
    const dns_name full = service.with_prefix("Studio A. (cam 1)");
    std::vector<dns_record> records(4);
    records[0].name = service, records[0].type = type_ptr, records[0].target = full, records[0].ttl = 4500;
    records[1].name = full, records[1].type = type_srv, records[1].target = host, records[1].port = 5961,
    records[1].cache_flush = true, records[1].ttl = 120;
    // 0x0d is the length byte for the 13 characters of "groups=public", 14 bytes in all. The hex
    // escape ends at the g, which is no hex digit.
    records[2].name = full, records[2].type = type_txt, records[2].txt = std::string("\x0dgroups=public", 14);
    records[3].name = host, records[3].type = type_a, records[3].ipv4 = 0x0201A8C0;
    message_writer w(flags_response);
    dns_question q;
    q.name = service, q.type = type_ptr, q.unicast_reply = true;
    // Questions come before answers on the wire, so this one is written first.
    ASSERT_TRUE(w.add_question(q));
    for (const auto& r : records) ASSERT_TRUE(w.add_answer(r));
    dns_message m;
    ASSERT_TRUE(parse_message(w.bytes().data(), w.size(), m));
    ASSERT_EQ(m.questions.size(), 1u);
    EXPECT_TRUE(m.questions[0].unicast_reply);
    ASSERT_EQ(m.answers.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.answers[i].data_key(), records[i].data_key()) << i;
        EXPECT_EQ(m.answers[i].cache_flush, records[i].cache_flush) << i;
        // A record read back has the same size as the one written, even where the message may hold
        // its names compressed.
        EXPECT_EQ(record_wire_size(records[i]), record_wire_size(m.answers[i])) << i;
    }
    EXPECT_EQ(m.answers[1].port, 5961);
    EXPECT_EQ(m.answers[0].target.labels[0], "Studio A. (cam 1)");
}

TEST(DnsWire, WriterKeepsUnderItsLimitAndRefusesWhole) {
    message_writer w(flags_response, 100);
    dns_record r;
    // Encoded as 11 + 6 + 1 = 18 bytes, the 18 in the sum below.
    ASSERT_TRUE(dns_name::from_text("abcdefghij.local", r.name));
    r.type = type_txt;
    r.txt = std::string(40, 'x');
    // The first byte is the string's length, covering the 39 that follow, so the data is one
    // well-formed TXT string.
    r.txt[0] = 39;
    EXPECT_TRUE(w.add_answer(r));  // 12 + 18 + 10 + 40 = 80
    const size_t before = w.size();
    // Even with its owner name cut to a 2-byte pointer, the record needs 52 more bytes, 132 in all
    // against the limit of 100.
    EXPECT_FALSE(w.add_answer(r));
    // A refused record must leave neither bytes nor a raised answer count, or the message would
    // announce a record it does not hold.
    EXPECT_EQ(w.size(), before);
    EXPECT_EQ(w.counts(1), 1u);
}

TEST(DnsWire, PresentationFormsEscapeAndReadBack) {
    dns_name n;
    // Set directly as raw labels, so the dot, backslash and space are content and not separators.
    n.labels = {"a.b\\c d", "_vyn", "local"};
    // A dot or backslash inside a label gets a backslash in front, and a space becomes its
    // three-digit decimal code, 032.
    EXPECT_EQ(n.text(), "a\\.b\\\\c\\032d._vyn.local.");
    dns_name back;
    ASSERT_TRUE(dns_name::from_text(n.text(), back));
    EXPECT_TRUE(names_equal(n, back));
    EXPECT_EQ(back.labels[0], "a.b\\c d");
    // An empty label is allowed only as the root at the end.
    EXPECT_FALSE(dns_name::from_text("a..b", back));
    // 64 characters are one too many for a label; the next line shows that 63 still pass.
    EXPECT_FALSE(dns_name::from_text(std::string(64, 'x') + ".local", back));
    EXPECT_TRUE(dns_name::from_text(std::string(63, 'x') + ".local", back));
    dns_name upper;
    ASSERT_TRUE(dns_name::from_text("ABC._VYN._tcp.LOCAL", upper));
    dns_name lower;
    ASSERT_TRUE(dns_name::from_text("abc._vyn._tcp.local", lower));
    // DNS names compare without regard to ASCII case, so both spellings must give one key.
    EXPECT_EQ(upper.key(), lower.key());
}
