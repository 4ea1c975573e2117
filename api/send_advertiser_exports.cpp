// Sender advertisers: forwarders to the advertiser.
#include "core/logging/create_refusal.h"
#include "send/context/send_context.h"
#include "tdns/announce/sender_advertiser.h"
#include "vyn.h"

using vyn::common::sender::advertiser;

namespace {
// The handle is the advertiser's own address under an opaque type, so both casts must name the
// same class.
advertiser* advertiser_of(VYNlib_send_advertiser_instance_t i) { return reinterpret_cast<advertiser*>(i); }
// The send handle as advertisers see it.
vyn::common::sender::i_advertisable* advertisable(VYNlib_send_instance_t s) {
    // The cast names the concrete context first and the return converts it to the interface.
    // Casting the handle straight to i_advertisable would skip the pointer adjustment that a base
    // class can need.
    return reinterpret_cast<vynlib_send_context*>(s);
}
}  // namespace

extern "C" {

VYN_EXPORT VYNlib_send_advertiser_instance_t VYNlib_send_advertiser_create_ex(
    const VYNlib_send_advertiser_create_t* settings, const char* config_json) {
    using namespace Processing::VYN::Config;
    // release() hands ownership to the caller, who gives it back through
    // VYNlib_send_advertiser_destroy. Null settings are accepted and become a null address.
    return reinterpret_cast<VYNlib_send_advertiser_instance_t>(create_or_say(
        "VYNlib_send_advertiser_create", no_discovery_server,
        [&] { return advertiser::create(settings ? settings->url_address : nullptr, config_json).release(); }));
}

VYN_EXPORT VYNlib_send_advertiser_instance_t VYNlib_send_advertiser_create(
    const VYNlib_send_advertiser_create_t* settings) {
    return VYNlib_send_advertiser_create_ex(settings, nullptr);
}

// Deleting a null handle does nothing, so no test is needed.
VYN_EXPORT void VYNlib_send_advertiser_destroy(VYNlib_send_advertiser_instance_t i) { delete advertiser_of(i); }

VYN_EXPORT bool VYNlib_send_advertiser_add_sender(VYNlib_send_advertiser_instance_t i, VYNlib_send_instance_t sender,
                                                  bool allow_monitoring) {
    // Both handles are tested before either is used; a null one gives false and leaves the
    // advertiser untouched.
    return i && sender && advertiser_of(i)->add_sender(advertisable(sender), allow_monitoring);
}

VYN_EXPORT bool VYNlib_send_advertiser_del_sender(VYNlib_send_advertiser_instance_t i, VYNlib_send_instance_t sender) {
    return i && sender && advertiser_of(i)->del_sender(advertisable(sender));
}

}  // extern "C"
