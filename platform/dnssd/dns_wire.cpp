/*
 * Turns DNS datagrams into names, questions and records and back, with one bounds-checked cursor
 * for reading and one growing byte buffer for writing. Parsing reads the fixed header first,
 * checks the counts against the bytes present, then walks the sections in wire order, because
 * compressed names and variable record lengths leave no other way to find the next item. Writing
 * sizes each item before appending it, then raises the section's count inside the header already
 * in the buffer. Names are held as raw labels, so escaping matters only when converting to or from
 * text, and case is folded only when comparing or building keys.
 */
#include "platform/dnssd/dns_wire.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vyn::dnssd {
namespace {

// Folds only ASCII letters, without the C locale, so bytes of 128 and above inside a label compare
// exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A bounded reader over one datagram.
class reader {
public:
    reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool u8(uint8_t& v) {
        if (pos_ + 1 > size_) return false;
        v = data_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (pos_ + 2 > size_) return false;
        v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (pos_ + 4 > size_) return false;
        v = static_cast<uint32_t>(data_[pos_]) << 24 | static_cast<uint32_t>(data_[pos_ + 1]) << 16 |
            static_cast<uint32_t>(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        pos_ += 4;
        return true;
    }
    bool bytes(size_t n, std::string& out) {
        // Written as a subtraction so that a large n cannot wrap the sum; it relies on pos_ never
        // exceeding size_, which each read keeps.
        if (n > size_ - pos_) return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }

    // A name at the current position; pointers must point strictly before
    // the label run they continue, so every name read ends.
    bool name(dns_name& out) {
        out.labels.clear();
        size_t at = pos_;
        size_t run_start = pos_;
        bool jumped = false;
        // Counts the name as if uncompressed, starting at 1 for the final zero, so labels reached
        // through pointers count towards the 255-byte limit too.
        size_t wire = 1;
        for (;;) {
            if (at >= size_) return false;
            const uint8_t len = data_[at];
            if (len == 0) {
                // After a jump the cursor already sits behind the first pointer, where the
                // enclosing message continues, so the end of the name must not move it again.
                if (!jumped) pos_ = at + 1;
                return true;
            }
            if ((len & 0xC0) == 0xC0) {
                if (at + 2 > size_) return false;
                // The low six bits and the next byte form an offset from the start of the message:
                // C0 0C gives 12, the first byte after the header. This is why the reader must
                // span the whole datagram and not a single record.
                const size_t target = static_cast<size_t>(len & 0x3F) << 8 | data_[at + 1];
                if (target >= run_start) return false;
                if (!jumped) pos_ = at + 2;
                jumped = true;
                at = target;
                // Each jump lowers run_start strictly, so a chain of pointers cannot loop, and
                // labels read after a jump may not point back into their own run.
                run_start = target;
                continue;
            }
            if (len & 0xC0) return false;  // the two reserved label types
            if (at + 1 + len > size_) return false;
            wire += 1 + len;
            if (wire > max_name_wire) return false;
            out.labels.emplace_back(reinterpret_cast<const char*>(data_ + at + 1), len);
            at += 1 + len;
        }
    }

    size_t pos() const { return pos_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Reads the fixed fields, then the data by type. On false the record may be partly filled and the
// cursor may lie anywhere, so the caller has to give up the whole message.
bool read_record(reader& in, dns_record& r) {
    uint16_t cls = 0, rdlength = 0;
    if (!in.name(r.name) || !in.u16(r.type) || !in.u16(cls) || !in.u32(r.ttl) || !in.u16(rdlength)) return false;
    r.cache_flush = cls & class_top_bit;
    r.rclass = cls & 0x7FFF;
    if (rdlength > in.size() - in.pos()) return false;
    // A target name may be compressed and continue elsewhere in the message, so its length is
    // checked by where the cursor lands: it must stop exactly at this end.
    const size_t end = in.pos() + rdlength;
    switch (r.type) {
    case type_a: {
        if (rdlength != 4) return false;
        std::string b;
        in.bytes(4, b);
        // Copies the four bytes as they lie, which keeps the address in network order on any host.
        std::memcpy(&r.ipv4, b.data(), 4);
        break;
    }
    case type_ptr:
        if (!in.name(r.target) || in.pos() != end) return false;
        break;
    case type_srv:
        if (!in.u16(r.priority) || !in.u16(r.weight) || !in.u16(r.port) || !in.name(r.target) || in.pos() != end)
            return false;
        break;
    case type_txt: {
        if (!in.bytes(rdlength, r.txt)) return false;
        // The strings must fill the data exactly.
        size_t at = 0;
        while (at < r.txt.size()) at += 1 + static_cast<uint8_t>(r.txt[at]);
        // For the bytes 3 'a' '=' 'b' the scan goes from 0 to 4 and matches. With a first byte of
        // 5 it would reach 6 in the same four bytes and the record is refused. Empty data passes.
        if (at != r.txt.size()) return false;
        break;
    }
    default:
        if (!in.bytes(rdlength, r.other)) return false;
    }
    return true;
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

}  // namespace

std::string dns_name::key() const {
    std::string k;
    for (const auto& l : labels) {
        // The length prefix keeps label boundaries distinct: a single label "a.b" and the two
        // labels "a" and "b" get different keys.
        k.push_back(static_cast<char>(l.size()));
        for (char c : l) k.push_back(lower(c));
    }
    return k;
}

size_t dns_name::wire_size() const {
    size_t n = 1;
    for (const auto& l : labels) n += 1 + l.size();
    return n;
}

bool dns_name::valid() const {
    // An empty label would be written as a zero length byte and end the name early. A name with no
    // labels at all is the root and passes.
    for (const auto& l : labels)
        if (l.empty() || l.size() > max_label) return false;
    return wire_size() <= max_name_wire;
}

std::string dns_name::text() const {
    std::string t;
    for (const auto& l : labels) {
        // Unsigned, so that bytes from 128 up take the escape branch and print as 128 to 255
        // rather than as negative numbers.
        for (unsigned char c : l) {
            if (c == '.' || c == '\\') {
                t.push_back('\\');
                t.push_back(static_cast<char>(c));
            } else if (c <= ' ' || c >= 127) {
                // Room for the backslash, three digits and the terminator; a space becomes \032.
                char esc[5];
                std::snprintf(esc, sizeof esc, "\\%03u", c);
                t += esc;
            } else {
                t.push_back(static_cast<char>(c));
            }
        }
        t.push_back('.');
    }
    return t;
}

bool dns_name::from_text(const std::string& text, dns_name& out) {
    out.labels.clear();
    std::string label;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            // Three digits are read as one decimal byte, so \065 is 'A'. Any other escaped
            // character stands for itself, which is how \. puts a dot inside a label.
            if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
                const int v = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
                if (v > 255) return false;
                label.push_back(static_cast<char>(v));
                i += 3;
            } else {
                label.push_back(text[++i]);
            }
        } else if (c == '.') {
            if (label.empty()) return false;
            out.labels.push_back(std::move(label));
            // A moved-from string has no specified content, so it is cleared before the next label
            // is gathered.
            label.clear();
        } else {
            label.push_back(c);
        }
    }
    // With a trailing dot the last label is already stored and nothing is added, so "a.b" and
    // "a.b." give the same name. Empty text gives the root name and succeeds.
    if (!label.empty()) out.labels.push_back(std::move(label));
    return out.valid();
}

// Puts the label in front as raw bytes, without reading escapes. The longer name is not checked
// here and may exceed the limits.
dns_name dns_name::with_prefix(const std::string& label) const {
    dns_name n;
    n.labels.reserve(labels.size() + 1);
    n.labels.push_back(label);
    n.labels.insert(n.labels.end(), labels.begin(), labels.end());
    return n;
}

bool names_equal(const dns_name& a, const dns_name& b) {
    if (a.labels.size() != b.labels.size()) return false;
    for (size_t i = 0; i < a.labels.size(); ++i) {
        const auto& x = a.labels[i];
        const auto& y = b.labels[i];
        if (x.size() != y.size()) return false;
        for (size_t j = 0; j < x.size(); ++j)
            if (lower(x[j]) != lower(y[j])) return false;
    }
    return true;
}

// Leaves out the record type, so keys are comparable only between records of one type. Target
// names are folded to lower case, while TXT and other data compare byte for byte.
std::string dns_record::data_key() const {
    switch (type) {
    case type_a: return std::string(reinterpret_cast<const char*>(&ipv4), 4);
    case type_ptr: return target.key();
    case type_srv: {
        std::string k(6, '\0');
        k[0] = static_cast<char>(priority >> 8), k[1] = static_cast<char>(priority);
        k[2] = static_cast<char>(weight >> 8), k[3] = static_cast<char>(weight);
        k[4] = static_cast<char>(port >> 8), k[5] = static_cast<char>(port);
        return k + target.key();
    }
    case type_txt: return txt;
    default: return other;
    }
}

size_t record_wire_size(const dns_record& r) {
    size_t rdata = 0;
    switch (r.type) {
    case type_a: rdata = 4; break;
    case type_ptr: rdata = r.target.wire_size(); break;
    case type_srv: rdata = 6 + r.target.wire_size(); break;
    case type_txt: rdata = r.txt.empty() ? 1 : r.txt.size(); break;
    default: rdata = r.other.size();
    }
    // The 10 covers type, class, TTL and data length (2 + 2 + 4 + 2). An A record for "a.local."
    // takes 9 + 10 + 4 = 23 bytes. The sizes must agree with what add_record writes.
    return r.name.wire_size() + 10 + rdata;
}

bool parse_message(const uint8_t* data, size_t size, dns_message& out) {
    if (!data || size < 12) return false;
    reader in(data, size);
    uint16_t qd = 0, an = 0, ns = 0, ar = 0;
    // The results can be ignored because the size check above guarantees the 12 header bytes.
    in.u16(out.id);
    in.u16(out.flags);
    in.u16(qd), in.u16(an), in.u16(ns), in.u16(ar);
    // Opcode and response code must both be 0.
    if ((out.flags & 0x780F) != 0) return false;
    // Each question needs at least 5 bytes and each record 11: counts that
    // cannot fit are refused before anything is read.
    if (static_cast<size_t>(qd) * 5 + (static_cast<size_t>(an) + ns + ar) * 11 > size - 12) return false;
    // Cleared before resizing, so a reused message starts with default elements; read_record sets
    // only the fields of the type it meets.
    out.questions.clear();
    out.questions.resize(qd);
    for (auto& q : out.questions) {
        uint16_t cls = 0;
        if (!in.name(q.name) || !in.u16(q.type) || !in.u16(cls)) return false;
        q.unicast_reply = cls & class_top_bit;
        q.qclass = cls & 0x7FFF;
    }
    for (auto* section : {&out.answers, &out.authorities, &out.additionals}) {
        const uint16_t n = section == &out.answers ? an : section == &out.authorities ? ns : ar;
        section->clear();
        section->resize(n);
        for (auto& r : *section)
            if (!read_record(in, r)) return false;
    }
    return in.pos() == size;
}

// The limit is never below 12, so the header always fits; it is the ID 0, the flags and four zero
// counts.
message_writer::message_writer(uint16_t flags, size_t limit) : limit_(limit < 12 ? 12 : limit) {
    bytes_.reserve(limit_);
    put16(bytes_, 0);
    put16(bytes_, flags);
    for (int i = 0; i < 4; ++i) put16(bytes_, 0);
}

void message_writer::set_flags(uint16_t flags) {
    bytes_[2] = static_cast<uint8_t>(flags >> 8);
    bytes_[3] = static_cast<uint8_t>(flags);
}

// The counts sit at offsets 4, 6, 8 and 10, so section 1 reads offset 6. The section must be 0 to
// 3.
size_t message_writer::counts(int section) const {
    const size_t at = 4 + 2 * static_cast<size_t>(section);
    return static_cast<size_t>(bytes_[at]) << 8 | bytes_[at + 1];
}

void message_writer::bump(size_t at) {
    const uint16_t v = static_cast<uint16_t>((bytes_[at] << 8 | bytes_[at + 1]) + 1);
    bytes_[at] = static_cast<uint8_t>(v >> 8);
    bytes_[at + 1] = static_cast<uint8_t>(v);
}

void message_writer::put_name(const dns_name& name) {
    for (const auto& l : name.labels) {
        bytes_.push_back(static_cast<uint8_t>(l.size()));
        bytes_.insert(bytes_.end(), l.begin(), l.end());
    }
    bytes_.push_back(0);
}

bool message_writer::add_question(const dns_question& q) {
    // The 4 bytes are type and class. Everything is checked before the first append, which is what
    // leaves the message unchanged on failure.
    if (!q.name.valid() || bytes_.size() + q.name.wire_size() + 4 > limit_) return false;
    put_name(q.name);
    put16(bytes_, q.type);
    put16(bytes_, static_cast<uint16_t>(q.qclass | (q.unicast_reply ? class_top_bit : 0)));
    bump(4);
    return true;
}

bool message_writer::add_record(const dns_record& r, size_t count_offset) {
    if (!r.name.valid()) return false;
    // The data is built apart from the message, because its length goes in front of it and the
    // size check must come before bytes_ is touched.
    std::vector<uint8_t> rdata;
    switch (r.type) {
    case type_a: rdata.assign(reinterpret_cast<const uint8_t*>(&r.ipv4), reinterpret_cast<const uint8_t*>(&r.ipv4) + 4); break;
    case type_ptr:
    case type_srv:
        if (!r.target.valid()) return false;
        if (r.type == type_srv) put16(rdata, r.priority), put16(rdata, r.weight), put16(rdata, r.port);
        for (const auto& l : r.target.labels) {
            rdata.push_back(static_cast<uint8_t>(l.size()));
            rdata.insert(rdata.end(), l.begin(), l.end());
        }
        rdata.push_back(0);
        break;
    case type_txt:
        if (r.txt.empty()) rdata.push_back(0);  // an empty TXT record holds one empty string
        else rdata.assign(r.txt.begin(), r.txt.end());
        break;
    default: rdata.assign(r.other.begin(), r.other.end());
    }
    // The first test keeps the data length within its 16-bit field, whatever limit the writer was
    // given.
    if (rdata.size() > 0xFFFF || bytes_.size() + r.name.wire_size() + 10 + rdata.size() > limit_) return false;
    put_name(r.name);
    put16(bytes_, r.type);
    put16(bytes_, static_cast<uint16_t>(r.rclass | (r.cache_flush ? class_top_bit : 0)));
    put32(bytes_, r.ttl);
    put16(bytes_, static_cast<uint16_t>(rdata.size()));
    bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
    bump(count_offset);
    return true;
}

}  // namespace vyn::dnssd
