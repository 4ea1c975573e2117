#pragma once
// DNS messages as multicast DNS carries them: reading a datagram into
// questions and records, and writing them back. Reading never looks outside
// the datagram: a message with a bad name, pointer, count or length is
// refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::dnssd {

inline constexpr uint16_t type_a = 1;
inline constexpr uint16_t type_ptr = 12;
inline constexpr uint16_t type_txt = 16;
inline constexpr uint16_t type_srv = 33;
inline constexpr uint16_t type_any = 255;
inline constexpr uint16_t class_in = 1;
inline constexpr uint16_t class_top_bit = 0x8000;  // cache-flush in records, unicast-reply in questions

inline constexpr size_t max_label = 63;
inline constexpr size_t max_name_wire = 255;
inline constexpr size_t max_datagram = 9000;

// A domain name as its labels (raw bytes, any value allowed inside a label).
struct dns_name {
    std::vector<std::string> labels;

    // Lower-case wire form (length-prefixed labels, no final zero): names that
    // differ only in ASCII letter case have the same key.
    std::string key() const;
    // Wire length including the final zero byte.
    size_t wire_size() const;
    // Presentation form: labels joined by '.', with '.', '\\' and bytes
    // outside printable ASCII escaped ("\\.", "\\\\", "\\DDD"); ends in '.'.
    std::string text() const;
    // Reads a presentation form back (escapes understood); false for an empty
    // label inside, a label over 63 bytes or a name over 255 bytes.
    static bool from_text(const std::string& text, dns_name& out);
    dns_name with_prefix(const std::string& label) const;
    bool valid() const;
};

bool names_equal(const dns_name& a, const dns_name& b);

struct dns_question {
    dns_name name;
    uint16_t type = 0;
    uint16_t qclass = class_in;  // without the unicast-reply bit
    bool unicast_reply = false;
};

struct dns_record {
    dns_name name;
    uint16_t type = 0;
    uint16_t rclass = class_in;  // without the cache-flush bit
    bool cache_flush = false;
    uint32_t ttl = 0;
    // Type-specific data, read for the types this layer uses.
    dns_name target;         // PTR, SRV
    uint16_t priority = 0;   // SRV
    uint16_t weight = 0;     // SRV
    uint16_t port = 0;       // SRV, host order
    uint32_t ipv4 = 0;       // A, network order
    std::string txt;         // TXT: the raw data, length-prefixed strings
    std::string other;       // any other type: the raw data

    // What identifies the record's data (for the cache and known answers).
    std::string data_key() const;
};

struct dns_message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<dns_question> questions;
    std::vector<dns_record> answers;
    std::vector<dns_record> authorities;
    std::vector<dns_record> additionals;

    bool is_response() const { return flags & 0x8000; }
    bool truncated() const { return flags & 0x0200; }
};

inline constexpr uint16_t flags_response = 0x8400;  // QR and AA
inline constexpr uint16_t flag_truncated = 0x0200;

// Bytes the record takes in a message written without name compression.
size_t record_wire_size(const dns_record& record);

// Reads a whole datagram; false (and out unspecified) for anything malformed:
// a read past the end, a compression pointer that does not point backwards,
// a label type other than plain or pointer, a name over 255 bytes, record
// data that does not match its length, or bytes left over at the end.
bool parse_message(const uint8_t* data, size_t size, dns_message& out);

// Writes messages up to a size limit; each add either fits whole or leaves
// the message as it was and returns false.
class message_writer {
public:
    explicit message_writer(uint16_t flags, size_t limit = 1440);

    bool add_question(const dns_question& question);
    bool add_answer(const dns_record& record) { return add_record(record, 6); }
    bool add_authority(const dns_record& record) { return add_record(record, 8); }
    bool add_additional(const dns_record& record) { return add_record(record, 10); }

    void set_flags(uint16_t flags);
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.size() == 12; }
    size_t counts(int section) const;  // 0 questions, 1 answers, 2 authorities, 3 additionals
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    bool add_record(const dns_record& record, size_t count_offset);
    void put_name(const dns_name& name);
    void bump(size_t count_offset);
    std::vector<uint8_t> bytes_;
    size_t limit_;
};

}  // namespace vyn::dnssd
