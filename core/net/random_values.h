#pragma once
// Random multicast groups, ports and stream identifiers drawn from the
// caller's minimal-standard generator (std::minstd_rand: 48271 mod 2^31-1).
// The generator is the caller's; it must not be shared between threads
// without the caller's own lock.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <asio/ip/address_v4.hpp>

// Shared texts of the stream announcements.
inline constexpr const char* vyn_url_scheme_prefix = "vyn://";
inline constexpr const char* multicast_type_video_low = "vmclq";
inline constexpr const char* multicast_type_video_high = "vmchq";
inline constexpr const char* multicast_type_audio = "amc";

// count distinct addresses prefix | r with r drawn in the host part of mask,
// ascending. When the range holds fewer than count addresses, all of them.
std::vector<asio::ip::address_v4> random_multicast_addresses(std::minstd_rand& generator, size_t count,
                                                             const asio::ip::address_v4& prefix,
                                                             const asio::ip::address_v4& mask);
// The sender's form, with a generator of this thread seeded from the system.
std::vector<asio::ip::address_v4> random_multicast_addresses(size_t count, const asio::ip::address_v4& prefix,
                                                             const asio::ip::address_v4& mask);

// count distinct ports in 1025..65535, ascending (at most 64511).
std::vector<uint16_t> random_ports(std::minstd_rand& generator, size_t count);
std::vector<uint16_t> random_ports(size_t count);

// 32-bit FNV-1a over: value16, value32, one random u32, text a, text b, the
// extra bytes (when both pointer and length are given), zero-padded to a
// multiple of 4 bytes; integers little-endian.
uint32_t make_stream_id(std::minstd_rand& generator, const std::string& a, const std::string& b,
                        uint16_t value16, uint32_t value32, const void* extra = nullptr,
                        size_t extra_length = 0);

// A generator of this thread, seeded once from the system's random device.
std::minstd_rand& thread_generator();
