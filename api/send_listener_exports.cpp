// Sender listeners: forwarders to the listener context.
#include "api/listener_context.h"
#include "core/logging/create_refusal.h"

namespace {
// Handle and context are the same address. A null handle comes out null, so each caller that
// dereferences the result tests the handle first.
vynlib_send_listener_context* context_of(VYNlib_send_listener_instance_t i) {
    return reinterpret_cast<vynlib_send_listener_context*>(i);
}
}  // namespace

extern "C" {

VYN_EXPORT VYNlib_send_listener_instance_t VYNlib_send_listener_create_ex(const VYNlib_send_listener_create_t* settings,
                                                                          const char* config_json) {
    using namespace Processing::VYN::Config;
    // The lambda delays creation until create_or_say runs it. Null settings turn into a null
    // address, and the pointer that comes back is owned by the caller until
    // VYNlib_send_listener_destroy.
    return reinterpret_cast<VYNlib_send_listener_instance_t>(create_or_say(
        "VYNlib_send_listener_create", no_discovery_server,
        [&] { return vynlib_send_listener_context::create(settings ? settings->url_address : nullptr, config_json); }));
}

VYN_EXPORT VYNlib_send_listener_instance_t VYNlib_send_listener_create(const VYNlib_send_listener_create_t* settings) {
    return VYNlib_send_listener_create_ex(settings, nullptr);
}

// A null handle is harmless, since delete ignores null.
VYN_EXPORT void VYNlib_send_listener_destroy(VYNlib_send_listener_instance_t i) { delete context_of(i); }

VYN_EXPORT bool VYNlib_send_listener_is_connected(VYNlib_send_listener_instance_t i) {
    return i && context_of(i)->listener().is_connected();
}

VYN_EXPORT const char* VYNlib_send_listener_get_server_url(VYNlib_send_listener_instance_t i) {
    return i ? context_of(i)->server_url() : nullptr;
}

VYN_EXPORT const VYNlib_sender_t* VYNlib_send_listener_get_senders(VYNlib_send_listener_instance_t i,
                                                                       uint32_t* num_senders) {
    // The count is cleared before the handle is tested, so a null handle yields a null list
    // together with a count of 0. The count pointer itself may be null here and is passed on as
    // such.
    if (num_senders) *num_senders = 0;
    return i ? context_of(i)->get_records(num_senders) : nullptr;
}

VYN_EXPORT bool VYNlib_send_listener_wait_for_senders(VYNlib_send_listener_instance_t i, uint32_t timeout_in_ms) {
    // A null handle returns false at once, without waiting for the timeout.
    return i && context_of(i)->wait_for_change(timeout_in_ms);
}

VYN_EXPORT void VYNlib_send_listener_subscribe_events(VYNlib_send_listener_instance_t i, const char* sender_uuid) {
    // Only the handle is tested; the uuid goes to the listener as given, null included.
    if (i) context_of(i)->listener().subscribe(sender_uuid);
}

VYN_EXPORT void VYNlib_send_listener_unsubscribe_events(VYNlib_send_listener_instance_t i, const char* sender_uuid) {
    if (i) context_of(i)->listener().unsubscribe(sender_uuid);
}

VYN_EXPORT const VYNlib_listener_event_t* VYNlib_send_listener_get_events(VYNlib_send_listener_instance_t i,
                                                                          uint32_t* num_events, uint32_t timeout_in_ms) {
    // As with the sender list, clearing first keeps the count and the null result in agreement
    // when there is no listener.
    if (num_events) *num_events = 0;
    return i ? context_of(i)->get_events(num_events, timeout_in_ms) : nullptr;
}

VYN_EXPORT void VYNlib_send_listener_free_events(VYNlib_send_listener_instance_t i, const VYNlib_listener_event_t* events) {
    // The events go back through the context that get_events was called on, so pass the same
    // handle to both. With a null handle nothing is released.
    if (i) context_of(i)->free_events(events);
}

}  // extern "C"
