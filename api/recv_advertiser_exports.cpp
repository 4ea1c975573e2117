// Receiver advertisers: forwarders to the advertiser.
#include "core/logging/create_refusal.h"
#include "recv/receiver/receiver_wrapper.h"
#include "tdns/announce/receiver_advertiser.h"
#include "vyn.h"

using vyn::common::receiver::advertiser;

namespace {
// The handle is the advertiser's own address, so this cast and the one in the create call must
// stay a matching pair.
advertiser* advertiser_of(VYNlib_recv_advertiser_instance_t i) { return reinterpret_cast<advertiser*>(i); }
// The receiver handle as advertisers see it.
vyn::common::receiver::i_advertisable* advertisable(VYNlib_recv_instance_t r) {
    // The cast goes to the concrete wrapper first and then converts to the interface, which may
    // shift the address. Reinterpreting the handle directly as the interface would skip that
    // shift.
    return static_cast<vyn::reference::recv::receiver_wrapper*>(r);
}
}  // namespace

extern "C" {

VYN_EXPORT VYNlib_recv_advertiser_instance_t VYNlib_recv_advertiser_create_ex(
    const VYNlib_recv_advertiser_create_t* settings, const char* config_json) {
    using namespace Processing::VYN::Config;
    // release() passes ownership from the smart pointer to the handle, to be ended by
    // VYNlib_recv_advertiser_destroy. Null settings reach advertiser::create as a null address,
    // and the log text names the plain create call even when this one was used.
    return reinterpret_cast<VYNlib_recv_advertiser_instance_t>(create_or_say(
        "VYNlib_recv_advertiser_create", no_discovery_server,
        [&] { return advertiser::create(settings ? settings->url_address : nullptr, config_json).release(); }));
}

VYN_EXPORT VYNlib_recv_advertiser_instance_t VYNlib_recv_advertiser_create(
    const VYNlib_recv_advertiser_create_t* settings) {
    return VYNlib_recv_advertiser_create_ex(settings, nullptr);
}

VYN_EXPORT void VYNlib_recv_advertiser_destroy(VYNlib_recv_advertiser_instance_t i) { delete advertiser_of(i); }

VYN_EXPORT bool VYNlib_recv_advertiser_add_receiver(VYNlib_recv_advertiser_instance_t i, VYNlib_recv_instance_t receiver,
                                                    bool allow_controlling, bool allow_monitoring,
                                                    const char* input_name) {
    // A null handle or receiver gives false without reaching the advertiser; input_name is passed
    // on unchecked.
    return i && receiver &&
           advertiser_of(i)->add_receiver(advertisable(receiver), allow_controlling, allow_monitoring, input_name);
}

VYN_EXPORT bool VYNlib_recv_advertiser_del_receiver(VYNlib_recv_advertiser_instance_t i,
                                                    VYNlib_recv_instance_t receiver) {
    // The same conversion as in the add call gives the same interface pointer for the same
    // receiver, so the advertiser can match the two.
    return i && receiver && advertiser_of(i)->del_receiver(advertisable(receiver));
}

}  // extern "C"
