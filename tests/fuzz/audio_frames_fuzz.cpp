// libFuzzer target: any bytes as one received audio frame or a run of them.
// Byte 0 picks the FourCC ("fowt", "Opus", AAC), byte 1 the channel count,
// bytes 2-3 the sample count; the rest is the frame, cut into frames at
// every 0xA5 0x5A pair so that decoders see streams, not only one frame.
// Every announced block is collected into a buffer of exactly its shape.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/audio/audio_codec.h"
#include "codecs/audio/audio_codec_factory.h"
#include "tests/fuzz/stays_on_this_machine.h"

namespace C = Processing::VYN::Codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const uint32_t kinds[] = {C::fourcc::fowt, C::fourcc::Opus, C::fourcc::AAC};
    C::audio_format in;
    in.fourcc = kinds[data[0] % 3];
    in.channels = data[1] % 9;  // 0 to 8: zero refused, the rest kept small and quick
    in.samples = int(data[2] | data[3] << 8) - 16;  // a few negative counts too
    in.sample_rate = 48000;
    C::audio_codec holder(data[0] & 0x80 ? C::audio_no_platform_aac : 0);
    std::vector<float> planar;
    size_t at = 4;
    while (at <= size) {
        size_t end = at;
        while (end + 1 < size && !(data[end] == 0xa5 && data[end + 1] == 0x5a)) ++end;
        if (end + 1 >= size) end = size;
        // The frame in a buffer of its own exact size.
        std::vector<uint8_t> frame(data + at, data + end);
        C::audio_format out = C::default_planar_float_format();
        if (holder.prepare(out, in, frame.data(), int64_t(frame.size()))) {
            for (int blocks = 0; blocks < 8 && out.samples > 0 && out.channels > 0; ++blocks) {
                if (int64_t(out.samples) * out.channels > (1 << 22)) break;
                planar.assign(size_t(out.samples) * size_t(out.channels), 0.0f);
                const C::audio_format dst = out;
                if (!holder.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), int64_t(dst.samples) * 4))
                    break;
            }
        }
        at = end + 2;
    }
    return 0;
}
