#include "core/net/random_values.h"

#include <set>

#include "core/system/fnv1a.h"

namespace {

// How many v <= limit have no bit in common with blocked. Every address
// prefix | r (r <= limit) equals prefix | v for exactly one such v (v = r
// without the prefix's bits), so this is the number of distinct addresses.
uint64_t count_free_up_to(uint32_t limit, uint32_t blocked) {
    uint64_t count = 0;
    // Walk from the top bit while v equals limit so far. Where limit has a 1,
    // a 0 in v leaves every free lower bit open; a 1 is possible only on a
    // free bit.
    for (int bit = 31; bit >= 0; --bit) {
        const uint32_t b = 1u << bit;
        if (!(limit & b)) continue;
        int free_below = 0;
        for (int lower = 0; lower < bit; ++lower) free_below += !(blocked & (1u << lower));
        count += uint64_t(1) << free_below;
        if (blocked & b) return count;
    }
    return count + 1;  // limit itself
}

// The next value after v that has no bit of blocked (0 when it wraps).
uint32_t next_free(uint32_t v, uint32_t blocked) { return ((v | blocked) + 1) & ~blocked; }

}  // namespace

std::vector<asio::ip::address_v4> random_multicast_addresses(std::minstd_rand& generator, size_t count,
                                                             const asio::ip::address_v4& prefix,
                                                             const asio::ip::address_v4& mask) {
    const uint32_t p = prefix.to_uint();
    const uint32_t host = ~mask.to_uint();
    std::set<uint32_t> chosen;
    // A range (from configuration) may hold fewer addresses than asked for:
    // then it is all of them, instead of drawing for ever.
    if (count_free_up_to(host, p) <= count) {
        uint32_t v = 0;
        do {
            chosen.insert(p | v);
            v = next_free(v, p);
        } while (v != 0 && v <= host);
    } else {
        std::uniform_int_distribution<uint32_t> draw(0, host);
        // Draws land unevenly when the prefix has host bits set; a bound on
        // them keeps that case finite, and the rest is then taken in order.
        for (uint64_t tries = 0; chosen.size() < count && tries < 1000000; ++tries) chosen.insert(p | draw(generator));
        for (uint32_t v = 0; chosen.size() < count; v = next_free(v, p)) chosen.insert(p | v);
    }
    std::vector<asio::ip::address_v4> out;
    for (uint32_t a : chosen) out.push_back(asio::ip::make_address_v4(a));
    return out;
}

std::vector<asio::ip::address_v4> random_multicast_addresses(size_t count, const asio::ip::address_v4& prefix,
                                                             const asio::ip::address_v4& mask) {
    return random_multicast_addresses(thread_generator(), count, prefix, mask);
}

std::vector<uint16_t> random_ports(std::minstd_rand& generator, size_t count) {
    constexpr uint32_t first = 1025, last = 65535;
    std::set<uint16_t> chosen;
    if (count >= last - first + 1) {
        for (uint32_t port = first; port <= last; ++port) chosen.insert(static_cast<uint16_t>(port));
    } else {
        std::uniform_int_distribution<uint32_t> draw(first, last);
        while (chosen.size() < count) chosen.insert(static_cast<uint16_t>(draw(generator)));
    }
    return std::vector<uint16_t>(chosen.begin(), chosen.end());
}

std::vector<uint16_t> random_ports(size_t count) { return random_ports(thread_generator(), count); }

uint32_t make_stream_id(std::minstd_rand& generator, const std::string& a, const std::string& b, uint16_t value16,
                        uint32_t value32, const void* extra, size_t extra_length) {
    const uint32_t random = std::uniform_int_distribution<uint32_t>(0, 0xffffffffu)(generator);
    std::string bytes;
    auto put_le = [&bytes](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put_le(value16, 2);
    put_le(value32, 4);
    put_le(random, 4);
    bytes += a;
    bytes += b;
    if (extra && extra_length) bytes.append(static_cast<const char*>(extra), extra_length);
    bytes.append((4 - bytes.size() % 4) % 4, '\0');
    return fnv1a32(bytes.data(), static_cast<int64_t>(bytes.size()), fnv1a32_offset_basis);
}

std::minstd_rand& thread_generator() {
    thread_local std::minstd_rand generator(std::random_device{}());
    return generator;
}
