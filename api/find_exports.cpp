// Finding sources: forwarders to the find instance.
#include <cstring>

#include "core/logging/create_refusal.h"
#include "discovery/find_context.h"
#include "vyn.h"

using vyn::reference::mdns::vynlib_find_context;

namespace {

vynlib_find_context* context_of(VYNlib_find_instance_t instance) { return static_cast<vynlib_find_context*>(instance); }

}  // namespace

extern "C" {

// The other create calls all end here. Null settings become a value-initialised record, and the
// log text names VYNlib_find_create whichever entry point was used.
VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create_v3(const VYNlib_find_create_t* settings, const char* config_json) {
    const VYNlib_find_create_t options = settings ? *settings : VYNlib_find_create_t{};
    // The object is made inside the lambda, so create_or_say is on the stack while the constructor
    // runs and deals with the outcome.
    return Processing::VYN::Config::create_or_say("VYNlib_find_create", "no finder could be made",
                                                  [&] { return new vynlib_find_context(options, config_json); });
}

VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create_v2(const VYNlib_find_create_t* settings) {
    return VYNlib_find_create_v3(settings, nullptr);
}

// A second name for the v2 call: the same record type and a null config.
VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create2(const VYNlib_find_create_t* settings) {
    return VYNlib_find_create_v2(settings);
}

VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create(const VYNlib_find_create_v1_t* settings) {
    // Null is sent on before any field is read, so the defaults are chosen in one place,
    // VYNlib_find_create_v3.
    if (!settings) return VYNlib_find_create_v3(nullptr, nullptr);
    // Only the old record's own bytes are read.
    VYNlib_find_create_t options;
    options.include_local = settings->include_local;
    options.groups = settings->groups;
    // Nothing in the old record feeds this field, so it is set explicitly to null.
    options.extra_hosts = nullptr;
    return VYNlib_find_create_v3(&options, nullptr);
}

VYN_EXPORT void VYNlib_find_destroy(VYNlib_find_instance_t instance) { delete context_of(instance); }

VYN_EXPORT const VYNlib_source_t* VYNlib_find_get_current_sources(VYNlib_find_instance_t instance, uint32_t* count) {
    // The count is cleared first so that a null handle gives both a null list and a count of zero.
    // The count pointer itself may be null and is passed on that way.
    if (count) *count = 0;
    return instance ? context_of(instance)->current_sources(count) : nullptr;
}

VYN_EXPORT const VYNlib_source_v2_t* VYNlib_find_get_current_sources_v2(VYNlib_find_instance_t instance,
                                                                        uint32_t* count) {
    if (count) *count = 0;
    return instance ? context_of(instance)->current_sources_v2(count) : nullptr;
}

// A null handle returns false at once, without waiting out the timeout.
VYN_EXPORT bool VYNlib_find_wait_for_sources(VYNlib_find_instance_t instance, uint32_t timeout_ms) {
    return instance && context_of(instance)->wait_for_sources(timeout_ms);
}

VYN_EXPORT const VYNlib_source_t* VYNlib_find_get_sources(VYNlib_find_instance_t instance, uint32_t* count,
                                                          uint32_t timeout_ms) {
    if (count) *count = 0;
    if (!instance) return nullptr;
    // A timeout of 0 skips the wait and lists what is known now. With 1000, a wait that returns
    // false ends the call with null and a count of 0, and the current list is not looked at.
    if (timeout_ms != 0 && !context_of(instance)->wait_for_sources(timeout_ms)) return nullptr;
    return context_of(instance)->current_sources(count);
}

}
