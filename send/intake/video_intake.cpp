/*
 * Turns a caller's video frame into the sender's descriptor and decides whether it can be sent.
 * send_frame_prepare fills in shape, rate and times, classifies the FourCC, and then either lays
 * out the planes of an uncompressed picture or lists the blocks of a compressed one. Planes and
 * blocks point into the caller's memory; no picture data is copied. The remaining functions work
 * on a prepared compressed frame: one checks its header, one reads the keyframe bit and one writes
 * the sequence number, all within the first block.
 */
#include "send/intake/video_intake.h"

#include <algorithm>
#include <cstring>

#include "codecs/framework/fourcc.h"
#include "core/bytes/little_endian.h"

namespace vyn::reference::send {
namespace {

using vyn::bytes::load_le32;
using vyn::bytes::store_le16;
using Processing::VYN::Codecs::make_fourcc;
using Processing::VYN::Codecs::marked_fourcc;
using Processing::VYN::Codecs::unmarked_fourcc;
namespace fc = Processing::VYN::Codecs::fourcc;

// Signed and 64 bits wide, so that both the unsigned data_size and a signed block size compare
// with it by value.
constexpr int64_t packet_header_bytes = 44;

// The spelling selects the stream: upper case is the full stream, lower case the proxy. Both lead
// to the same type.
struct compressed_entry {
    uint32_t upper, lower;
    colorspace_type type;
};
constexpr compressed_entry compressed_table[] = {
    {make_fourcc('T', 'Q', 'C', '0'), make_fourcc('t', 'q', 'c', '0'), colorspace_type::tqc0},
    {make_fourcc('T', 'Q', 'C', '2'), make_fourcc('t', 'q', 'c', '2'), colorspace_type::tqc2},
    {make_fourcc('T', 'Q', 'C', '7'), make_fourcc('t', 'q', 'c', '7'), colorspace_type::tqc7},
    {make_fourcc('H', '2', '6', '4'), make_fourcc('h', '2', '6', '4'), colorspace_type::h264},
    {make_fourcc('H', 'E', 'V', 'C'), make_fourcc('h', 'e', 'v', 'c'), colorspace_type::hevc},
    {make_fourcc('A', '2', '6', '4'), make_fourcc('a', '2', '6', '4'), colorspace_type::a264},
    {make_fourcc('A', 'E', 'V', 'C'), make_fourcc('a', 'e', 'v', 'c'), colorspace_type::aevc},
};

// How a layout's planes lie in the caller's buffer: bytes per pixel of the
// first plane's row, and the planes after it as (stride divisor, rows kind).
enum class rows { full, half_up };
struct later_plane {
    int32_t stride_divisor;
    rows height;
};
// UYVA shows how a row is read: 2 bytes per pixel in the first plane, then one later plane with
// half that stride and full height.
struct layout {
    uint32_t fourcc;
    colorspace_type type;
    int32_t bytes_per_pixel;
    int count;  // later planes
    later_plane later[2];
};
constexpr layout layouts[] = {
    {fc::UYVY, colorspace_type::uyvy, 2, 0, {}},
    {fc::UYVA, colorspace_type::uyvy, 2, 1, {{2, rows::full}}},
    {fc::BGRA, colorspace_type::bgra, 4, 0, {}},
    {fc::BGRX, colorspace_type::bgrx, 4, 0, {}},
    {fc::RGBA, colorspace_type::rgba, 4, 0, {}},
    {fc::RGBX, colorspace_type::rgbx, 4, 0, {}},
    {fc::NV12, colorspace_type::nv12, 1, 1, {{1, rows::half_up}}},
    {fc::P216, colorspace_type::p216, 2, 1, {{1, rows::full}}},
    {fc::PA16, colorspace_type::p216, 2, 2, {{1, rows::full}, {1, rows::full}}},
    {fc::I420, colorspace_type::i420, 1, 2, {{2, rows::half_up}, {2, rows::half_up}}},
    {fc::YV12, colorspace_type::yv12, 1, 2, {{2, rows::half_up}, {2, rows::half_up}}},
};

const layout* find_layout(uint32_t fourcc) {
    for (const layout& l : layouts)
        if (l.fourcc == fourcc) return &l;
    return nullptr;
}

// Builds the planes of an uncompressed frame; false when they do not fit.
bool build_planes(const layout& l, uint8_t* data, int32_t stride, int32_t width, int32_t height,
                  plane_list& planes) {
    // Expects a positive width and height, which send_frame_prepare has checked; a negative one
    // would turn huge in the unsigned sums below. The 64-bit product keeps 4 bytes per pixel from
    // overflowing.
    const int64_t row = int64_t(l.bytes_per_pixel) * width;
    if (stride < 0) return false;
    // A stride of 0 means tightly packed rows. The upper limit below matters because a plane
    // stores its stride in 32 bits.
    const int64_t s = stride ? stride : row;
    if (s < row || s > INT32_MAX) return false;
    // Extent of every plane in bytes; each term is below 2^62, and there are
    // at most three of them.
    uint64_t offsets[3] = {0, 0, 0};
    // I420 at 1920x1080 with stride 0: the first plane ends at 2073600, each chroma plane adds 960
    // * 540 = 518400, so the offsets are 2073600 and 2592000 and the end is 3110400.
    uint64_t end = uint64_t(s) * uint64_t(height);
    for (int i = 0; i < l.count; ++i) {
        offsets[i + 1] = end;
        const uint64_t h = l.later[i].height == rows::full ? uint64_t(height) : (uint64_t(height) + 1) / 2;
        end += uint64_t(s / l.later[i].stride_divisor) * h;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(data);
    // Checked before any pointer is formed, so data plus an offset cannot run past the address
    // range. The list is filled after this, so a failure leaves it untouched.
    if (end > uint64_t(PTRDIFF_MAX) || base + end < base) return false;
    planes.push_back({data, int32_t(s)});
    for (int i = 0; i < l.count; ++i) planes.push_back({data + offsets[i + 1], int32_t(s / l.later[i].stride_divisor)});
    return true;
}

}  // namespace

fourcc_class classify_video_fourcc(uint32_t fourcc) {
    fourcc_class out;
    // Uncompressed codes are looked up as given, so the protected marks are recognised on
    // compressed codes alone.
    if (const layout* l = find_layout(fourcc)) {
        out.known = true;
        out.type = l->type;
        return out;
    }
    // All four top bits are required. A code with some of them set keeps its bits and matches no
    // table entry.
    const bool marked = (fourcc & 0x80808080u) == 0x80808080u;
    const uint32_t plain = marked ? unmarked_fourcc(fourcc) : fourcc;
    for (const compressed_entry& e : compressed_table) {
        if (plain != e.upper && plain != e.lower) continue;
        out.known = true;
        out.type = e.type;
        out.compressed = true;
        out.full_stream = plain == e.upper;
        out.protected_form = marked;
        return out;
    }
    return out;
}

int32_t wire_format_of(int32_t field_format) {
    switch (field_format) {
        case VYNlib_field_format_interleaved: return wire_interleaved;
        case VYNlib_field_format_progressive: return wire_progressive;
        case VYNlib_field_format_field_0: return wire_field_0;
        case VYNlib_field_format_field_1: return wire_field_1;
        default: return -1;
    }
}

int32_t field_format_value(const VYNlib_video_frame_v2_t& frame) {
    int32_t v;
    // Copying the bytes reads whatever integer the caller stored, even one outside the
    // enumeration, which wire_format_of then answers with -1.
    std::memcpy(&v, &frame.field_format, sizeof v);
    return v;
}

void send_frame_prepare(const VYNlib_video_frame_v2_t& frame, const VYNlib_frame_scatter_t* scatter,
                        prepared_frame& out) {
    out.reject = false;
    out.reason = nullptr;
    video_frame& d = out.descriptor;
    d.planes.clear();
    d.data_size = 0;
    d.frame_format = wire_progressive;
    d.width = frame.width;
    d.height = frame.height;
    d.rate_n = frame.rate_numerator;
    d.rate_d = frame.rate_denominator;
    d.aspect = frame.aspect_ratio;
    d.timecode = frame.timecode;
    d.timestamp = frame.timestamp;

    const int32_t wire = wire_format_of(field_format_value(frame));
    // There is no return here: the descriptor stays progressive and the rest is still filled in,
    // because video_send times rejected frames too and needs the FourCC class to choose their
    // path. A later rejection replaces this reason.
    if (wire < 0) {
        out.reject = true;
        out.reason = reject_field_format;
    } else {
        d.frame_format = wire;
    }
    const bool field = is_single_field(d.frame_format);
    // An aspect of 0 asks for square pixels. A field counts with twice its lines, so 1920x540
    // gives 1920 / 1080, about 1.78. The lower limits of 1 prevent a division by zero.
    if (d.aspect == 0.0f)
        d.aspect = float(std::max(d.width, 1)) / float(std::max(int64_t(d.height) * (field ? 2 : 1), int64_t(1)));
    // One zero is enough to replace both parts, so 30/0 becomes 60000/1001.
    if (d.rate_n == 0 || d.rate_d == 0) {
        d.rate_n = 60000;
        d.rate_d = 1001;
    }

    out.fourcc = classify_video_fourcc(frame.fourcc);
    if (!out.fourcc.known) {
        out.reject = true;
        out.reason = reject_fourcc;
        return;
    }
    if (!out.fourcc.compressed) {
        // An uncompressed frame without data is not rejected here; it goes on with an empty plane
        // list.
        if (!frame.data || out.reject) return;
        const bool too_small = d.width < 2 || d.height < (field ? 1 : 2);
        // The size test comes first, so build_planes does not see a zero or negative dimension.
        // The lookup cannot return null, since the classification found this code in the same
        // table.
        if (too_small || !build_planes(*find_layout(frame.fourcc), frame.data, frame.stride, d.width, d.height, d.planes)) {
            d.planes.clear();
            out.reject = true;
            out.reason = too_small ? reject_size : reject_stride;
        }
        return;
    }
    // A complete scatter list takes precedence over frame.data. An empty list leaves no planes,
    // which compressed_frame_acceptable refuses later.
    if (scatter && scatter->data_blocks && scatter->data_block_sizes) {
        uint64_t total = 0;
        for (size_t i = 0; scatter->data_blocks[i] && scatter->data_block_sizes[i] != 0; ++i) {
            const int32_t size = scatter->data_block_sizes[i];
            total += uint64_t(size);
            // A negative size has already been added as a huge number, so both tests are needed.
            // Blocks listed so far are cleared, leaving no partial frame behind.
            if (size < 0 || total > UINT32_MAX) {
                d.planes.clear();
                d.data_size = 0;
                out.reject = true;
                out.reason = reject_blocks;
                return;
            }
            d.planes.push_back({scatter->data_blocks[i], size});
        }
        d.data_size = uint32_t(total);
    } else if (frame.data && frame.stride != 0) {
        if (frame.stride < 0) {
            out.reject = true;
            out.reason = reject_blocks;
            return;
        }
        // For a compressed frame in one piece, stride is its byte count.
        d.planes.push_back({frame.data, frame.stride});
        d.data_size = uint32_t(frame.stride);
    }
}

bool compressed_frame_acceptable(const prepared_frame& frame) {
    const video_frame& d = frame.descriptor;
    if (frame.reject || d.planes.empty()) return false;
    if (!is_h264_family(frame.fourcc.type)) return true;
    // The whole header must lie in the first block, not merely in the frame, because the functions
    // below use planes[0] alone. The other compressed types need just one block.
    if (d.data_size < packet_header_bytes || d.planes[0].size < packet_header_bytes) return false;
    const uint32_t coded = load_le32(d.planes[0].data + 4);
    // The header names the base codec, so a264 and aevc frames must carry H264 or HEVC here as
    // well.
    return coded == fc::H264 || coded == fc::HEVC;
}

bool compressed_keyframe_bit(const video_frame& frame) {
    // Repeats the size test so that a short block reads as no keyframe instead of being read past
    // its end.
    if (frame.planes.empty() || frame.planes[0].size < packet_header_bytes) return false;
    return (load_le32(frame.planes[0].data + 32) & 1u) != 0;
}

void write_compressed_sequence(video_frame& frame, uint16_t sequence) {
    if (frame.planes.empty() || frame.planes[0].size < packet_header_bytes) return;
    // Writes through the plane pointer into the block itself: bytes 24 and 25 take the number, low
    // byte first, and 26 to 31 are cleared.
    uint8_t* p = frame.planes[0].data + 24;
    store_le16(p, sequence);
    std::memset(p + 2, 0, 6);
}

}  // namespace vyn::reference::send
