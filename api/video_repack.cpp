/*
 * Converts 10-bit 4:2:2 pictures between packed groups of 16 bytes and separate 16-bit luma and
 * chroma planes. Both directions first copy the picture's description to the destination, then
 * stop if there are no pixels to handle, and otherwise walk each line in groups of six pixels. The
 * two position tables drive unpacking and packing alike, so a change to them affects both
 * directions. The caller provides the destination buffer and its stride, large enough for the
 * source's size.
 */
#include "api/video_repack.h"

#include <cstddef>
#include <cstdint>

#include "core/bytes/little_endian.h"

namespace vyn::video {

namespace {

using vyn::bytes::load_le16;
using vyn::bytes::load_le32;
using vyn::bytes::store_le16;
using vyn::bytes::store_le32;

// Where the twelve values of one group sit: word and bit position, in the
// order Y0..Y5 then Cb0, Cr0, Cb1, Cr1, Cb2, Cr2.
struct field {
    int word, shift;
};
// Each value is 10 bits wide. Y0 at {0, 10}, for example, takes bits 10 to 19 of the first word.
// Together the two tables fill three places in each of the four words, leaving the top two bits
// over.
constexpr field luma[6] = {{0, 10}, {1, 0}, {1, 20}, {2, 10}, {3, 0}, {3, 20}};
// Cb sits at even and Cr at odd indexes, which is also their order in the P216 chroma plane, so
// one index serves both planes.
constexpr field chroma[6] = {{0, 0}, {0, 20}, {1, 10}, {2, 0}, {2, 20}, {3, 10}};

// Pixels of a group that are written: 2, 4 or 6 (0 when fewer than 2 remain).
inline int used_pixels(int remaining) { return remaining >= 6 ? 6 : remaining >= 4 ? 4 : remaining >= 2 ? 2 : 0; }

// Leaves data and stride alone, as they describe the caller's buffer.
void copy_fields(const VYNlib_video_frame_v2_t& src, VYNlib_video_frame_v2_t& dst, std::uint32_t fourcc) {
    dst.width = src.width;
    dst.height = src.height;
    dst.rate_numerator = src.rate_numerator;
    dst.rate_denominator = src.rate_denominator;
    dst.aspect_ratio = src.aspect_ratio;
    dst.field_format = src.field_format;
    dst.timecode = src.timecode;
    dst.metadata = src.metadata;  // shared, not copied
    dst.timestamp = src.timestamp;
    dst.fourcc = fourcc;
}

// Must run after copy_fields, because it judges the size taken from the source. A width below 2
// holds no complete chroma pair.
bool nothing_to_repack(const VYNlib_video_frame_v2_t& dst) {
    return dst.data == nullptr || dst.height < 1 || dst.width < 2;
}

}  // namespace

void v210_to_p216(const VYNlib_video_frame_v2_t& src, VYNlib_video_frame_v2_t& dst) {
    copy_fields(src, dst, VYNlib_fourcc_P216);
    if (nothing_to_repack(dst) || src.data == nullptr) return;
    const std::ptrdiff_t ds = dst.stride;
    // Chroma follows the last luma line and uses the same stride, so the buffer needs 2 * stride *
    // height bytes.
    std::uint8_t* chroma_plane = dst.data + ds * dst.height;
    for (int r = 0; r < dst.height; ++r) {
        const std::uint8_t* in = src.data + std::ptrdiff_t(src.stride) * r;
        std::uint8_t* y = dst.data + ds * r;
        std::uint8_t* c = chroma_plane + ds * r;
        // A width of 11 gives one group of 6 and one of 4; the eleventh pixel is not written.
        for (int x = 0; int used = used_pixels(dst.width - x); x += 6, in += 16) {
            std::uint32_t w[4] = {load_le32(in), load_le32(in + 4), load_le32(in + 8), load_le32(in + 12)};
            for (int i = 0; i < used; ++i) {
                std::uint32_t v = (w[luma[i].word] >> luma[i].shift) & 0x3FF;
                // The 10 bits go to the top of the 16-bit value: 64 becomes 4096 and 1023 becomes
                // 65472.
                store_le16(y + 2 * (x + i), static_cast<std::uint16_t>(v << 6));
                std::uint32_t u = (w[chroma[i].word] >> chroma[i].shift) & 0x3FF;
                store_le16(c + 2 * (x + i), static_cast<std::uint16_t>(u << 6));
            }
            if (used < 6) break;
        }
    }
}

void p216_to_v210(const VYNlib_video_frame_v2_t& src, VYNlib_video_frame_v2_t& dst) {
    copy_fields(src, dst, VYNlib_fourcc_V210);
    if (nothing_to_repack(dst) || src.data == nullptr) return;
    const std::ptrdiff_t ss = src.stride;
    const std::uint8_t* chroma_plane = src.data + ss * src.height;
    for (int r = 0; r < dst.height; ++r) {
        const std::uint8_t* y = src.data + ss * r;
        const std::uint8_t* c = chroma_plane + ss * r;
        std::uint8_t* out = dst.data + std::ptrdiff_t(dst.stride) * r;
        for (int x = 0; int used = used_pixels(dst.width - x); x += 6, out += 16) {
            // The existing words are loaded first, so in a short last group the places of unused
            // pixels keep what the destination held.
            std::uint32_t w[4] = {load_le32(out), load_le32(out + 4), load_le32(out + 8), load_le32(out + 12)};
            auto put = [&](field f, std::uint16_t v) {
                // Clears the 10-bit place, then inserts the top 10 bits of v. The low 6 bits are
                // cut off, not rounded: 4096 gives 64 and 65535 gives 1023.
                w[f.word] = (w[f.word] & ~(0x3FFu << f.shift)) | (std::uint32_t(v >> 6) << f.shift);
            };
            for (int i = 0; i < used; ++i) {
                put(luma[i], load_le16(y + 2 * (x + i)));
                put(chroma[i], load_le16(c + 2 * (x + i)));
            }
            for (int k = 0; k < 4; ++k) store_le32(out + 4 * k, w[k]);
            if (used < 6) break;
        }
    }
}

}  // namespace vyn::video
