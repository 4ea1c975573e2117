// libFuzzer target: any bytes as an H.264 or HEVC frame (the first byte picks
// the codec). They go through the parameter set search, every reader of a
// sequence parameter set, the HEVC probe and colour description, and the
// decoder's walk over its NAL units on a platform double, picture taking
// included.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../codecs/h26x_fake_platform.h"
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/fourcc.h"
#include "codecs/h26x/bitstream.h"
#include "codecs/h26x/decode_h264.h"
#include "codecs/h26x/sequence_info.h"
#include "tests/fuzz/stays_on_this_machine.h"

namespace C = Processing::VYN::Codecs;
namespace h = C::details::h26x;

namespace {

struct no_conversion final : C::details::picture_converter {
    bool convert(C::details::picture_layout, const AVFrame& f, const C::video_format&, uint8_t*,
                 int64_t) override {
        // Touch the planes as a converter would.
        volatile uint8_t sink = f.data[0][0];
        (void)sink;
        return true;
    }
};

void read_all_sets(const uint8_t* data, size_t size, uint32_t fourcc) {
    h::parameter_sets sets;
    if (h::find_parameter_sets(data, size, fourcc, sets)) {
        h::sequence_info info;
        if (fourcc == C::fourcc::H264)
            h::read_h264_sps(sets.data[sets.sps], sets.size[sets.sps], info);
        else
            h::read_hevc_sps(sets.data[sets.sps], sets.size[sets.sps], info);
    }
    // Every unit read as an SPS of both kinds.
    const uint8_t* end = data + size;
    const uint8_t *start, *unit;
    const uint8_t* from = data;
    while (h::find_start_code(from, end, start, unit)) {
        h::sequence_info info;
        h::read_h264_sps(unit, uint64_t(end - unit), info);
        h::read_hevc_sps(unit, uint64_t(end - unit), info);
        from = unit;
    }
    uint8_t found = 0;
    h::hevc_sps_high_bit_depth(data, uint32_t(size), &found);
    h::hevc_colour_description colour;
    h::read_hevc_colour_description(data, uint32_t(size), &colour);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint32_t fourcc = (data[0] & 1) ? C::fourcc::HEVC : C::fourcc::H264;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    // An exact-size copy, so that reading past it is seen.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    std::copy(body, body + n, bytes.get());
    read_all_sets(bytes.get(), n, fourcc);

    std::vector<uint8_t> packet(44);
    C::compressed_packet_header header;
    header.fourcc = fourcc;
    header.flags = 1;
    header.payload_size = uint32_t(n);
    C::write_compressed_packet_header(header, packet.data());
    packet.insert(packet.end(), body, body + n);
    C::video_format in;
    in.fourcc = fourcc;
    in.width = 64;
    in.height = 48;
    in.aspect_ratio = 4.0f / 3.0f;
    in.data_size = uint32_t(packet.size());

    fake_platform::state state;
    C::details::video_codec_impl::decode_h264 decoder(
        in, packet.data(), int64_t(packet.size()), std::make_shared<fake_platform::platform>(state),
        std::make_shared<no_conversion>());
    if (decoder.unusable) return 0;
    for (int round = 0; round < 2; ++round) {
        C::video_format out;
        decoder.prepare(out, in, packet.data(), int64_t(packet.size()));
        while (out.size != 0) {
            C::video_format dest = out;
            uint8_t sink[16];
            decoder.process(out, dest, sink, 0);
        }
    }
    return 0;
}
