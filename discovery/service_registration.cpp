/*
 * Turns a sender's name, port, groups and routing flag into one DNS-SD registration on the
 * process's shared connection, and takes it back on destruction. The constructor derives the
 * instance name and the TXT bytes first, then registers under the connection's lock; the
 * destructor takes the same lock to remove the registration. A null ref_ means that nothing is
 * registered.
 */
#include "discovery/service_registration.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>

#include "core/diag/log_printf.h"
#include "core/text/fnv1a64.h"

namespace vyn::reference::mdns {
namespace dnssd = vyn::dnssd;
namespace {

// Later replies are dropped, so registered() tells that the call was accepted, not that the name
// was announced.
void ignore_reply(dnssd::service_ref, uint32_t, dnssd::error_code, const char*, const char*, const char*, void*) {}

// A TXT item holds at most 255 bytes: a longer one is left out, and said so
// once per process.
void add_item(dnssd::txt_record& txt, const std::string& key, const std::string* value) {
    // The size counts key, "=" and value: "groups" leaves 255 - 6 - 1 = 248 bytes for its value.
    // Without a value the item is the bare key. The limit also keeps the cast to uint8_t below
    // from cutting the length.
    const size_t size = key.size() + (value ? 1 + value->size() : 0);
    if (size > 255) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            log_printf("DNSSD", "TXT item \"%s\" of %zu bytes is over 255 bytes and left out", key.c_str(), size);
        return;
    }
    dnssd::txt_set_value(&txt, key.c_str(), value ? static_cast<uint8_t>(value->size()) : 0,
                         value ? value->data() : nullptr);
}

}  // namespace

std::string service_registration::instance_for(const std::string& source_name) {
    // A DNS label holds at most 63 bytes, so a name of 63 bytes stays and one of 64 becomes 4 + 16
    // = 20 characters.
    if (source_name.size() < 64) return source_name;
    char text[24];
    std::snprintf(text, sizeof text, "VYN_%016llX",
                  static_cast<unsigned long long>(
                      fnv1a64(source_name.data(), static_cast<long long>(source_name.size()), fnv1a64_offset_basis)));
    return text;
}

std::string service_registration::txt_for(const std::string& source_name, uint16_t source_list_port,
                                          const std::string& groups, bool routing, const extra_pairs* extra) {
    dnssd::txt_record txt;
    dnssd::txt_create(&txt, 0, nullptr);
    if (source_name.size() >= 64) add_item(txt, "n", &source_name);
    const std::string group_text = groups.empty() ? "public" : groups;
    add_item(txt, "groups", &group_text);
    if (source_list_port != 0) {
        const std::string port = std::to_string(source_list_port);
        add_item(txt, "discovery", &port);
    }
    if (routing) add_item(txt, "routing", nullptr);
    if (extra)
        for (const auto& [key, value] : *extra)
            if (!key.empty()) add_item(txt, key, value.empty() ? nullptr : &value);
    const auto* start = static_cast<const char*>(dnssd::txt_get_bytes_ptr(&txt));
    // The bytes are copied out before the record that owns them is deallocated.
    std::string bytes = start ? std::string(start, dnssd::txt_get_length(&txt)) : std::string();
    dnssd::txt_deallocate(&txt);
    return bytes;
}

service_registration::service_registration(const std::string& source_name, const std::string& service_type,
                                           uint16_t port, uint16_t source_list_port, const std::string& groups,
                                           bool routing, const extra_pairs* extra)
    : connection_(bonjour::get()) {
    // Leaves both names empty and ref_ null; the destructor then has nothing to deallocate.
    if (!connection_->running()) return;
    instance_ = instance_for(source_name);
    if (instance_ != source_name) full_name_ = source_name;
    const std::string txt = txt_for(source_name, source_list_port, groups, routing, extra);
    std::lock_guard<std::mutex> hold(connection_->lock());
    // With the share flag, the call expects ref_ to hold the shared connection on entry and
    // replaces it with the registration's own reference.
    ref_ = connection_->connection();
    if (dnssd::register_service(&ref_, dnssd::flag_share_connection, 0, instance_.c_str(), service_type.c_str(),
                                "local", nullptr, htons(port), static_cast<uint16_t>(txt.size()), txt.data(),
                                ignore_reply, this) != dnssd::no_error)
        ref_ = nullptr;
}

service_registration::~service_registration() {
    if (ref_) {
        std::lock_guard<std::mutex> hold(connection_->lock());
        dnssd::ref_deallocate(ref_);
        ref_ = nullptr;
    }
    // Let go after the guard's block has ended, since the mutex belongs to the connection and this
    // may be its last holder.
    connection_.reset();
}

}  // namespace vyn::reference::mdns
