#include "recv/receiver/audio_stage.h"

namespace vyn::reference::recv {

audio_decoder_ptr make_library_audio_decoder() { return nullptr; }

}  // namespace vyn::reference::recv
