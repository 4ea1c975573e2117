// The calls of the DNS service discovery layer, over the engine of each
// connection. The engine's own lock makes every call safe from any thread;
// callbacks run inside process_result and may call back in.
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dnssd/dnssd.h"
#include "platform/dnssd/mdns_engine.h"

namespace vyn::dnssd {

// One lock for all connections of the process, created on first use. It is recursive because a
// reply callback runs while process_result holds it and may make further calls on the same thread.
std::recursive_mutex& calls_lock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

std::recursive_mutex& engine_lock() { return calls_lock(); }

// Drops one final dot, so "_http._tcp." becomes "_http._tcp", but keeps it after a backslash,
// where it belongs to the label. Null gives an empty string.
std::string without_dot(const char* text) {
    std::string s = text ? text : "";
    if (!s.empty() && s.back() == '.' && (s.size() < 2 || s[s.size() - 2] != '\\')) s.pop_back();
    return s;
}

// "type.domain" as a name; "local" when the domain is empty.
bool service_name(const char* type, const char* domain, dns_name& out) {
    const std::string t = without_dot(type);
    std::string d = without_dot(domain);
    if (t.empty()) return false;
    if (d.empty()) d = "local";
    // Type and domain are parsed as one text. A type ending in a backslash would escape the
    // joining dot: "x\" with the default domain gives the single label "x.local", which the label
    // count refuses.
    return dns_name::from_text(t + "." + d, out) && out.labels.size() >= 2;
}

bool is_connection(service_ref op) { return op && op->kind == op_kind::connection && op->owned_engine; }

// Checks the common arguments of a subordinate call.
mdns_engine* parent_of(service_ref* op, uint32_t flags) {
    // Reads the connection out of *op, so it has to run before start overwrites that same pointer.
    if (!op || !is_connection(*op) || !(flags & flag_share_connection)) return nullptr;
    return (*op)->owned_engine.get();
}

// The last step of each subordinate call. The key is taken once the name is final, then ownership
// passes to the engine. *op changes only here, so after an error it still holds the connection.
error_code start(service_ref* op, mdns_engine* engine, std::unique_ptr<operation> sub) {
    sub->name_key = sub->name.key();
    *op = engine->add(std::move(sub));
    return no_error;
}

}  // namespace

error_code create_connection(service_ref* out) {
    if (!out) return error_bad_param;
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    auto op = std::make_unique<operation>();
    op->kind = op_kind::connection;
    op->owned_engine = std::make_unique<mdns_engine>();
    // If opening fails, the unique_ptr destroys the half-made connection and *out is left
    // untouched.
    if (!op->owned_engine->open()) return error_not_running;
    op->engine = op->owned_engine.get();
    *out = op.release();
    return no_error;
}

int ref_sock_fd(service_ref connection) { return is_connection(connection) ? connection->owned_engine->fd() : -1; }

error_code process_result(service_ref connection) {
    if (!is_connection(connection)) return error_bad_reference;
    // Held for the whole run, so calls from other threads wait until the pending work and its
    // callbacks are done.
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    connection->owned_engine->process();
    return no_error;
}

// Deleting a connection also destroys the engine it owns. Any other operation is handed to its
// engine for removal and not deleted here, since start gave the engine ownership.
void ref_deallocate(service_ref op) {
    if (!op) return;
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    if (op->kind == op_kind::connection) {
        delete op;
        return;
    }
    if (op->engine) op->engine->remove(op);
}

error_code browse(service_ref* op, uint32_t flags, uint32_t interface_index, const char* type, const char* domain,
                  browse_reply reply, void* context) {
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    mdns_engine* engine = parent_of(op, flags);
    if (!engine || !reply) return error_bad_param;
    auto sub = std::make_unique<operation>();
    // On this and the other early returns the unique_ptr frees the new operation.
    if (!service_name(type, domain, sub->name)) return error_bad_param;
    sub->kind = op_kind::browse;
    sub->interface_index = interface_index;
    sub->on_browse = reply;
    sub->context = context;
    return start(op, engine, std::move(sub));
}

error_code resolve(service_ref* op, uint32_t flags, uint32_t interface_index, const char* instance,
                   const char* type, const char* domain, resolve_reply reply, void* context) {
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    mdns_engine* engine = parent_of(op, flags);
    // The instance is one raw label measured in bytes, not escaped text, so "My.Printer" stays a
    // single label.
    if (!engine || !reply || !instance || !*instance || std::strlen(instance) > max_label) return error_bad_param;
    auto sub = std::make_unique<operation>();
    dns_name service;
    if (!service_name(type, domain, service)) return error_bad_param;
    sub->name = service.with_prefix(instance);
    // Both parts can be valid and still exceed 255 bytes together.
    if (!sub->name.valid()) return error_bad_param;
    sub->kind = op_kind::resolve;
    sub->interface_index = interface_index;
    sub->on_resolve = reply;
    sub->context = context;
    return start(op, engine, std::move(sub));
}

error_code get_addr_info(service_ref* op, uint32_t flags, uint32_t interface_index, uint32_t protocol,
                         const char* host_name, address_reply reply, void* context) {
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    mdns_engine* engine = parent_of(op, flags);
    if (!engine || !reply || !host_name) return error_bad_param;
    if (protocol != 0 && protocol != protocol_ipv4) return error_unsupported;
    auto sub = std::make_unique<operation>();
    // Empty text parses as the root name, so the label count is what refuses an empty host name.
    if (!dns_name::from_text(host_name, sub->name) || sub->name.labels.empty()) return error_bad_param;
    sub->kind = op_kind::address;
    sub->interface_index = interface_index;
    sub->on_address = reply;
    sub->context = context;
    return start(op, engine, std::move(sub));
}

error_code register_service(service_ref* op, uint32_t flags, uint32_t interface_index, const char* instance,
                            const char* type, const char* domain, const char* host, uint16_t port_network_order,
                            uint16_t txt_length, const void* txt, register_reply reply, void* context) {
    std::lock_guard<std::recursive_mutex> hold(engine_lock());
    mdns_engine* engine = parent_of(op, flags);
    // Unlike the query calls, a null reply is accepted here.
    if (!engine || !instance || !*instance || std::strlen(instance) > max_label) return error_bad_param;
    // An empty host string counts as none given.
    if (host && *host) return error_unsupported;
    if (interface_index == interface_local_only) return error_unsupported;
    if (txt_length && !txt) return error_bad_param;
    auto sub = std::make_unique<operation>();
    if (!service_name(type, domain, sub->service)) return error_bad_param;
    sub->name = sub->service.with_prefix(instance);
    if (!sub->name.valid()) return error_bad_param;
    sub->kind = op_kind::registration;
    sub->interface_index = interface_index;
    sub->instance = instance;
    // Stored in host order, as the port of a record is; the record writer puts the high byte first
    // itself.
    sub->port = ntohs(port_network_order);
    // The data is copied by length, so it may contain zero bytes and the caller can free its
    // buffer after the call.
    if (txt_length) sub->txt.assign(static_cast<const char*>(txt), txt_length);
    sub->on_register = reply;
    sub->context = context;
    return start(op, engine, std::move(sub));
}

error_code construct_full_name(char* out, const char* instance, const char* type, const char* domain) {
    if (!out) return error_bad_param;
    // Set first, so that every later failure leaves an empty string in the buffer.
    out[0] = '\0';
    dns_name service;
    if (!instance || std::strlen(instance) > max_label || !service_name(type, domain, service)) return error_bad_param;
    // An empty instance gives just the service name. "My TV" with "_http._tcp" and no domain gives
    // "My\032TV._http._tcp.local.".
    dns_name full = *instance ? service.with_prefix(instance) : service;
    const std::string text = full.text();
    // Escaping can turn one byte into four, so the finished text is measured, together with its
    // final zero, before it is copied.
    if (text.size() + 1 > max_full_name) return error_bad_param;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return no_error;
}

}  // namespace vyn::dnssd
