#pragma once
// How the camera, recording and KVM exports reach the sender: one text as
// application metadata through the active receiver.
#include <cstdint>
#include <string>
#include <utility>

#include "recv/commands/c_locale_scope.h"
#include "recv/commands/kvm_records.h"
#include "recv/receiver/receiver_wrapper.h"
#include "recv/receiver/source_status.h"
#include "vyn.h"

namespace vyn::api {

// False for a null handle, a text that is not well-formed XML, or no active receiver.
bool send_command_text(VYNlib_recv_instance_t instance, const std::string& text);

// Builds the text with numbers printed in the C locale, then sends it.
template <class Build>
bool send_command(VYNlib_recv_instance_t instance, Build&& build) {
    if (instance == nullptr) return false;
    std::string text;
    {
        const vyn::reference::recv::c_locale_scope c_numbers;
        text = std::forward<Build>(build)();
    }
    return send_command_text(instance, text);
}

// What the active receiver's source reports of itself; `none` for a null
// handle or while no receiver is active.
template <class T, class Read>
T read_source_state(VYNlib_recv_instance_t instance, T none, Read&& read) {
    vyn::reference::recv::source_status s;
    if (instance == nullptr || !static_cast<vyn::reference::recv::receiver_wrapper*>(instance)->read_source_status(s))
        return none;
    return read(s);
}

// One of its texts for the application (null when empty), released with
// VYNlib_recv_free_string.
template <class Read>
const char* read_source_text(VYNlib_recv_instance_t instance, Read&& read) {
    return read_source_state<const char*>(instance, nullptr, [&](const vyn::reference::recv::source_status& s) {
        return vyn::reference::recv::make_receiver_string(read(s));
    });
}

bool send_kvm(VYNlib_recv_instance_t instance, const vyn::reference::recv::kvm::record& record);

}  // namespace vyn::api
