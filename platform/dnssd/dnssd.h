#pragma once
// DNS service discovery over our own multicast DNS (UDP 5353, 224.0.0.251,
// every IPv4 interface that is up). One connection carries every operation
// of the process as a subordinate operation; its descriptor is readable
// whenever process_result has work, and all network work and every reply
// callback happen inside process_result on the caller's thread. Callers
// serialise all calls on one connection (the discovery code holds one mutex
// around them); deallocating an operation stops its callbacks at once, also
// from inside a callback.
//
// Left out on purpose: probing and conflict resolution (names are taken as
// given), IPv6, unicast queries and wide-area domains.
#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace vyn::dnssd {

using error_code = int32_t;
inline constexpr error_code no_error = 0;
inline constexpr error_code error_unknown = -1;
inline constexpr error_code error_bad_param = -2;
inline constexpr error_code error_bad_reference = -3;
inline constexpr error_code error_unsupported = -4;
inline constexpr error_code error_invalid = -5;
inline constexpr error_code error_no_memory = -6;
inline constexpr error_code error_not_running = -7;

inline constexpr uint32_t flag_more_coming = 0x1;
inline constexpr uint32_t flag_add = 0x2;
inline constexpr uint32_t flag_return_intermediates = 0x1000;
inline constexpr uint32_t flag_share_connection = 0x4000;

inline constexpr uint32_t interface_any = 0;
// Only what processes of this host registered (also from replies of others).
inline constexpr uint32_t interface_local_only = 0xFFFFFFFFu;
inline constexpr uint32_t protocol_ipv4 = 1;

// Longest full name construct_full_name writes, with its final zero.
inline constexpr size_t max_full_name = 1009;

struct operation;
using service_ref = operation*;

using browse_reply = void (*)(service_ref op, uint32_t flags, uint32_t interface_index, error_code error,
                              const char* instance, const char* type, const char* domain, void* context);
using resolve_reply = void (*)(service_ref op, uint32_t flags, uint32_t interface_index, error_code error,
                               const char* full_name, const char* host_target, uint16_t port_network_order,
                               uint16_t txt_length, const unsigned char* txt, void* context);
using address_reply = void (*)(service_ref op, uint32_t flags, uint32_t interface_index, error_code error,
                               const char* host_name, const sockaddr* address, uint32_t ttl, void* context);
using register_reply = void (*)(service_ref op, uint32_t flags, error_code error, const char* name,
                                const char* type, const char* domain, void* context);

// The shared connection: opens the sockets (none working yet is no failure:
// interfaces are joined as they come up).
error_code create_connection(service_ref* out);
// The connection's descriptor (an epoll set), -1 for anything else.
int ref_sock_fd(service_ref connection);
// Does all pending work and delivers replies; no_error, or an error for a
// reference that is not a connection.
error_code process_result(service_ref connection);
// Ends an operation (a registration sends its goodbye) or, for a
// connection, every operation on it and the connection.
void ref_deallocate(service_ref op);

// Every call below takes *op = the connection and flag_share_connection, and
// sets *op to the new operation on success.
error_code browse(service_ref* op, uint32_t flags, uint32_t interface_index, const char* type,
                  const char* domain, browse_reply reply, void* context);
error_code resolve(service_ref* op, uint32_t flags, uint32_t interface_index, const char* instance,
                   const char* type, const char* domain, resolve_reply reply, void* context);
error_code get_addr_info(service_ref* op, uint32_t flags, uint32_t interface_index, uint32_t protocol,
                         const char* host_name, address_reply reply, void* context);
// host must be null (this connection's own host name); interface 0 is every
// interface.
error_code register_service(service_ref* op, uint32_t flags, uint32_t interface_index, const char* instance,
                            const char* type, const char* domain, const char* host, uint16_t port_network_order,
                            uint16_t txt_length, const void* txt, register_reply reply, void* context);

// "instance.type.domain." with the instance escaped; out holds max_full_name.
error_code construct_full_name(char* out, const char* instance, const char* type, const char* domain);

// TXT records: key=value strings of at most 255 bytes each.
struct txt_record {
    unsigned char* bytes = nullptr;
    uint16_t length = 0;
    uint16_t capacity = 0;
    bool owned = false;
};
void txt_create(txt_record* txt, uint16_t buffer_length, void* buffer);
// A null value writes the key alone; an item over 255 bytes, an empty key,
// a key with '=' or a record past 65535 bytes is error_invalid (no change).
error_code txt_set_value(txt_record* txt, const char* key, uint8_t value_length, const void* value);
uint16_t txt_get_length(const txt_record* txt);
const void* txt_get_bytes_ptr(const txt_record* txt);
void txt_deallocate(txt_record* txt);
// Keys compare without regard to ASCII case; malformed strings end the scan.
bool txt_contains_key(uint16_t length, const void* txt, const char* key);
// The value of key (value_length 0 and a non-null pointer for "key="), or
// null when the key is absent or has no '='.
const void* txt_get_value_ptr(uint16_t length, const void* txt, const char* key, uint8_t* value_length);

}  // namespace vyn::dnssd
