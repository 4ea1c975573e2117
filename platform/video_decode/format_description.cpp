// Format descriptions answer from our own sequence parameter set readers.
#include "codecs/h26x/sequence_info.h"
#include "platform/video_decode/video_decode_platform.h"

#include <cstring>

namespace vyn::platform::video_decode {

namespace h26x = Processing::VYN::Codecs::details::h26x;

// Checks all three slots whatever count is: a slot from count on must be empty, so two given sets
// do not match a description that also holds a VPS. data[i] is not read for an empty set.
bool format_description::same_sets(const uint8_t* const* data, const uint64_t* sizes,
                                   int count) const {
    for (int i = 0; i < 3; ++i) {
        const uint64_t n = i < count ? sizes[i] : 0;
        if (sets[i].size() != n) return false;
        if (n && std::memcmp(sets[i].data(), data[i], size_t(n)) != 0) return false;
    }
    return true;
}

int32_t decode_platform::create_description(uint32_t codec, const uint8_t* const* sets,
                                            const uint64_t* sizes, int count,
                                            format_description_ptr& out) {
    // Cleared first, so that every failure leaves the caller with null.
    out.reset();
    const bool hevc = codec == codec_hvc1;
    if ((codec != codec_avc1 && !hevc) || !sets || !sizes || count < 2 || count > 3)
        return status_bad_parameter;
    if (hevc && count != 3) return status_bad_parameter;
    // 0xffff is the longest set the 16-bit length fields of the configuration record can express.
    for (int i = 0; i < count; ++i)
        if (!sets[i] || sizes[i] == 0 || sizes[i] > 0xffff) return status_bad_parameter;
    h26x::sequence_info info;
    const bool read = hevc ? h26x::read_hevc_sps(sets[0], sizes[0], info)
                           : h26x::read_h264_sps(sets[0], sizes[0], info);
    // Checks that the second set is a PPS by its NAL unit type. H.264 keeps the type in the low
    // five bits (0x68 gives 8), HEVC in the six bits above the lowest (0x44 >> 1 gives 34).
    if (!read || ((sets[1][0] & 0x1f) != 8 && !hevc) || (hevc && ((sets[1][0] >> 1) & 63) != 34))
        return status_bad_parameter;
    auto d = std::make_shared<format_description>();
    d->codec = codec;
    d->width = info.width;
    d->height = info.height;
    d->coded_width = info.coded_width;
    d->coded_height = info.coded_height;
    d->chroma_format = info.chroma_format_idc;
    d->bits_per_component = info.bit_depth();
    d->field_count = info.field_count;
    // A zero on either side gives no usable ratio, so the spacing stays 1 to 1 and is marked
    // absent.
    if (info.sar_width && info.sar_height) {
        d->has_pixel_aspect = true;
        d->horizontal_spacing = info.sar_width;
        d->vertical_spacing = info.sar_height;
    }
    // The bytes are copied, so the caller's buffers may go after the call.
    for (int i = 0; i < count; ++i) d->sets[i].assign(sets[i], sets[i] + sizes[i]);
    out = std::move(d);
    return 0;
}

int32_t decode_platform::create_default_description(uint32_t codec, uint32_t width,
                                                    uint32_t height, format_description_ptr& out) {
    out.reset();
    if (codec != codec_avc1 && codec != codec_hvc1) return status_bad_parameter;
    auto d = std::make_shared<format_description>();
    d->codec = codec;
    // With no stream to read, displayed and coded size are taken as equal, and chroma format,
    // depth and sets stay unset.
    d->width = d->coded_width = width;
    d->height = d->coded_height = height;
    out = std::move(d);
    return 0;
}

}  // namespace vyn::platform::video_decode
