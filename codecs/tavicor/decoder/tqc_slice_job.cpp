#include "codecs/tavicor/decoder/tqc_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/decoder/tqc_units.h"

// One participant's share of a picture: the new framing's rows it takes, or an
// old framing's slice, each decoded macroblock row by macroblock row.
namespace vyn::tavicor {

// A 24-bit little-endian number at byte offset, with bytes past size read as 0.
uint32_t tqc_read_u24(const uint8_t* bytes, size_t size, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 3; ++i)
        if (offset + i < size) v |= uint32_t{bytes[offset + i]} << (8 * i);
    return v;
}

tqc_unit tqc_unit_at(const uint8_t* bytes, size_t size, size_t start) {
    tqc_unit u{std::min(start, size), 0, start + tqc_length_field_bytes, true};
    if (start >= size || size - start < tqc_length_field_bytes) return u;
    const uint32_t length = tqc_read_u24(bytes, size, start);
    if (length < tqc_length_field_bytes) return u;
    u.next = start + length;
    u.damaged = length > size - start;
    u.bytes = static_cast<uint32_t>(std::min<size_t>(length, size - start));
    return u;
}

namespace {

void start_slice_state(tqc_slice_state& s, const tqc_decoder& d, bool skip_block) {
    std::memcpy(s.weights, d.weights, sizeof s.weights);
    s.dc_mode = skip_block && d.short_dc ? static_cast<uint8_t>(tqc_dc_mode_short) : 0;
    s.digit = d.digit;
    s.must_be_zero = 0;
    s.depth = static_cast<uint8_t>(d.depth);
    s.skip_block = skip_block;
    s.damaged = false;
}

// Plane pointers at line `line` and pixel x: UYVY and P216 planes hold 2 bytes
// a pixel, 8-bit alpha and the two-plane output's planes 1 (its chroma plane
// one line for every two).
void point_planes(tqc_slice_state& s, const tqc_slice_job& job, int line, int x) {
    for (int p = 0; p < 3; ++p) {
        if (!job.plane[p]) {
            s.plane[p] = nullptr;
            continue;
        }
        const bool two_plane = s.depth == 8 && p < 2;
        const ptrdiff_t per_pixel = ((p == 2 && s.depth != 16) || two_plane) ? 1 : 2;
        const int at_line = two_plane && p == 1 ? line / 2 : line;
        s.plane[p] = job.plane[p] + job.stride[p] * at_line + per_pixel * x;
        s.stride[p] = job.stride[p];
    }
}

int rows_of(int lines) { return (lines + 15) / 16; }

// Decodes `width` pixels of macroblock row r from pixel x: straight into the
// planes, or into the band and from there into the output.
void decode_row(tqc_slice_job& job, tqc_slice_state& s, int r, int x, int width) {
    const tqc_band_output* out = job.output;
    const int lines = std::min(16, job.picture_height - 16 * r);
    point_planes(s, job, out ? 0 : 16 * r, x);
    s.remaining_width = static_cast<uint16_t>(width);
    s.lines = static_cast<uint16_t>(lines);
    tqc_decode_macroblock_row(*job.block_decoder, s);
    if (!out) return;
    out->convert(job.plane[0] + 2 * x, static_cast<int32_t>(job.stride[0]), job.plane[2] ? job.plane[2] + x : nullptr,
                 static_cast<int32_t>(job.stride[2]),
                 job.destination + job.destination_stride * 16 * r + ptrdiff_t{out->pixel_bytes} * x,
                 static_cast<int32_t>(job.destination_stride), width, lines);
}

// New framing: rows are independent once their starts are known. On one thread
// they come in order; threaded, every participant takes the next row not yet
// taken, which keeps the threads busy to the last row whatever each row costs.
// The pictures are the same either way.
void decode_rows(tqc_slice_job& job, tqc_slice_state& s) {
    tqc_decoder& d = *job.decoder;
    const int rows = rows_of(job.picture_height);
    start_slice_state(s, d, true);
    if (!tqc_select_output_routines(*job.block_decoder, s, *d.kernels)) return;
    std::atomic_ref<int> next(d.next_row);
    int at = 0;  // the row unit that starts at position
    size_t position = job.start;
    for (;;) {
        const int r = d.threaded ? next.fetch_add(1, std::memory_order_relaxed) : at;
        if (r >= rows) break;
        for (; at < r; ++at) position = tqc_unit_at(job.bytes, job.size, position).next;
        const tqc_unit u = tqc_unit_at(job.bytes, job.size, position);
        position = u.next;
        ++at;
        s.damaged |= u.damaged;
        s.base = job.bytes + u.begin;
        s.size = u.bytes;
        s.bit_position = tqc_length_field_bits;
        decode_row(job, s, r, 0, d.width);
    }
}

void decode_slice(tqc_slice_job& job, tqc_slice_state& s) {
    const tqc_decoder& d = *job.decoder;
    const tqc_unit u = tqc_unit_at(job.bytes, job.size, job.start);
    start_slice_state(s, d, false);
    if (!tqc_select_output_routines(*job.block_decoder, s, *d.kernels)) return;
    s.damaged |= u.damaged;
    s.base = job.bytes + u.begin;
    s.size = u.bytes;
    s.bit_position = tqc_length_field_bits;
    const int rows = rows_of(job.picture_height);
    const int full_width = d.width / 16 * 16;
    if (full_width > 0)
        for (int r = job.group; r < rows; r += 4) decode_row(job, s, r, 0, full_width);
    // Slice 3 ends with the column of narrower macroblocks, each with fresh predictors.
    if (job.group == 3 && d.width % 16)
        for (int r = 0; r < rows; ++r) decode_row(job, s, r, full_width, d.width % 16);
}

}  // namespace

void tqc_slice_job_run(tqc_slice_job& job) {
    tqc_slice_state s;
    if (job.decoder->new_framing) decode_rows(job, s); else decode_slice(job, s);
    if (job.decoder->kernels->finish) job.decoder->kernels->finish();
    job.damaged = s.damaged;
}

}  // namespace vyn::tavicor
