/*
 * Sends one text as application metadata through a receiver handle, either a ready XML command or
 * the text of a KVM record.
 */
#include "api/recv_command_send.h"

#include "core/text/xml_helpers.h"
#include "recv/receiver/receiver_wrapper.h"

namespace vyn::api {

bool send_command_text(VYNlib_recv_instance_t instance, const std::string& text) {
    auto* r = static_cast<vyn::reference::recv::receiver_wrapper*>(instance);
    if (r == nullptr || !is_valid_xml(text)) return false;
    return r->send_metadata(text.c_str(), INT64_MAX, true);
}

bool send_kvm(VYNlib_recv_instance_t instance, const vyn::reference::recv::kvm::record& record) {
    if (instance == nullptr) return false;
    const std::string text = vyn::reference::recv::kvm::text_of(record);
    VYNlib_metadata_frame_t frame;
    frame.length = 0;
    frame.timecode = INT64_MAX;
    // The frame borrows the buffer of text, which outlives the call; length stays 0 because the
    // send reads up to the terminator.
    frame.data = const_cast<char*>(text.c_str());
    return VYNlib_recv_send_metadata(instance, &frame);
}

}  // namespace vyn::api
