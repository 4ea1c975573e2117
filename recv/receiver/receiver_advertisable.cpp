// The receiver as discovery-server advertisers see it.
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"

namespace vyn::reference::recv {

const char* receiver_wrapper::get_name() const { return full_name_.c_str(); }

void receiver_wrapper::get_stream_flags(bool& video, bool& audio, bool& metadata) const {
    // Metadata is offered in each mode. A metadata-only receiver loses both other streams, an
    // audio-only one loses just video.
    metadata = true;
    audio = !context_->metadata_only;
    video = !context_->metadata_only && !context_->audio_only;
}

void receiver_wrapper::connect(const char* source_name, const char* source_url) {
    // The struct only borrows the two strings, which must stay valid until the inner connect
    // returns.
    const VYNlib_source_t source{source_name, source_url};
    connect(&source);
}

}  // namespace vyn::reference::recv
