// The routing exports: each tests its handle and forwards to the routing context.
#include "send/routing/routing_context.h"
#include "vyn.h"

namespace {

// The handle is the context's own address under another type, so the cast changes no value and
// null stays null for the callers' tests.
vynlib_routing_context* routing_of(VYNlib_routing_instance_t instance) {
    return reinterpret_cast<vynlib_routing_context*>(instance);
}

// The sender belongs to the routing context, and the handle made from its address is valid only as
// long as that context. r must not be null here.
VYNlib_send_instance_t sender_of(vynlib_routing_context* r) {
    return reinterpret_cast<VYNlib_send_instance_t>(&r->sender());
}

}  // namespace

extern "C" {

// Same path as the v2 call, with no JSON configuration.
VYN_EXPORT VYNlib_routing_instance_t VYNlib_routing_create(const VYNlib_routing_create_t* settings) {
    return reinterpret_cast<VYNlib_routing_instance_t>(vynlib_routing_context::create(settings, nullptr));
}

VYN_EXPORT VYNlib_routing_instance_t VYNlib_routing_create_v2(const VYNlib_routing_create_t* settings, const char* json) {
    return reinterpret_cast<VYNlib_routing_instance_t>(vynlib_routing_context::create(settings, json));
}

VYN_EXPORT void VYNlib_routing_destroy(VYNlib_routing_instance_t instance) {
    vynlib_routing_context::destroy(routing_of(instance));
}

VYN_EXPORT bool VYNlib_routing_change(VYNlib_routing_instance_t instance, const VYNlib_source_t* source) {
    vynlib_routing_context* r = routing_of(instance);
    if (!r) return false;
    r->change(source);
    // True says that the handle was not null and the change was passed on.
    return true;
}

// A null source stands for no source, so clearing is a change to null and shares its handle test.
VYN_EXPORT bool VYNlib_routing_clear(VYNlib_routing_instance_t instance) {
    return VYNlib_routing_change(instance, nullptr);
}

VYN_EXPORT int VYNlib_routing_get_no_connections(VYNlib_routing_instance_t instance, uint32_t timeout_ms) {
    vynlib_routing_context* r = routing_of(instance);
    // Connections are counted at the context's sender. A null handle gives 0 at once, without
    // waiting for the timeout.
    return r ? VYNlib_send_get_no_connections(sender_of(r), timeout_ms) : 0;
}

VYN_EXPORT const VYNlib_source_t* VYNlib_routing_get_source_name(VYNlib_routing_instance_t instance) {
    vynlib_routing_context* r = routing_of(instance);
    return r ? VYNlib_send_get_source_name(sender_of(r)) : nullptr;
}

VYN_EXPORT void VYNlib_routing_add_connection_metadata(VYNlib_routing_instance_t instance,
                                                       const VYNlib_metadata_frame_t* frame) {
    vynlib_routing_context* r = routing_of(instance);
    // The frame is passed by reference, so it must be tested before it is dereferenced.
    if (r && frame) r->add_connection_metadata(*frame);
}

VYN_EXPORT void VYNlib_routing_clear_connection_metadata(VYNlib_routing_instance_t instance) {
    if (vynlib_routing_context* r = routing_of(instance)) r->clear_connection_metadata();
}

}  // extern "C"
