#include "codecs/tavicor/decoder/tqc_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "core/threads/async_worker.h"

namespace vyn::tavicor {
namespace {

constexpr int32_t threaded_pixels = 2073600;

void build_weights(tqc_decoder& d, uint8_t quality) {
    d.weights[0] = 16;
    for (int k = 1; k < 64; ++k)
        d.weights[k] = static_cast<uint16_t>(static_cast<uint16_t>(100u - quality) * uint32_t{tqc_intra_matrix[k]});
    d.cached_quality = quality;
}

// A 24-bit little-endian number at byte offset, with bytes past size read as 0.
uint32_t read_u24(const uint8_t* bytes, size_t size, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 3; ++i)
        if (offset + i < size) v |= uint32_t{bytes[offset + i]} << (8 * i);
    return v;
}

// The bytes of the unit (row unit or slice) whose length field is at start.
struct unit {
    size_t begin;  // clipped to size
    uint32_t bytes;  // readable bytes from begin
    size_t next;   // where the following unit starts
    bool damaged;
};

unit unit_at(const uint8_t* bytes, size_t size, size_t start) {
    unit u{std::min(start, size), 0, start + tqc_length_field_bytes, true};
    if (start >= size || size - start < tqc_length_field_bytes) return u;
    const uint32_t length = read_u24(bytes, size, start);
    if (length < tqc_length_field_bytes) return u;
    u.next = start + length;
    u.damaged = length > size - start;
    u.bytes = static_cast<uint32_t>(std::min<size_t>(length, size - start));
    return u;
}

void start_slice_state(tqc_slice_state& s, const tqc_decoder& d, bool skip_block) {
    std::memcpy(s.weights, d.weights, sizeof s.weights);
    s.dc_mode = skip_block && d.short_dc ? static_cast<uint8_t>(tqc_dc_mode_short) : 0;
    s.digit = d.digit;
    s.depth = static_cast<uint8_t>(d.depth);
    s.skip_block = skip_block;
    s.damaged = false;
}

// Plane pointers at line `line` and pixel x: plane 0 and P216 planes hold 2 bytes a pixel, 8-bit alpha 1.
void point_planes(tqc_slice_state& s, const tqc_slice_job& job, int line, int x) {
    for (int p = 0; p < 3; ++p) {
        if (!job.plane[p]) {
            s.plane[p] = nullptr;
            continue;
        }
        const ptrdiff_t per_pixel = (p == 2 && s.depth != 16) ? 1 : 2;
        s.plane[p] = job.plane[p] + job.stride[p] * line + per_pixel * x;
        s.stride[p] = job.stride[p];
    }
}

int rows_of(int lines) { return (lines + 15) / 16; }

// New framing: group g decodes rows g, g + 4, g + 8, ... Rows are independent once
// their starts are known, and interleaving them balances the groups' work better
// than bands of rows; the pictures are the same either way.
void decode_row_group(tqc_slice_job& job, tqc_slice_state& s) {
    const tqc_decoder& d = *job.decoder;
    const int rows = rows_of(job.picture_height);
    start_slice_state(s, d, true);
    if (!tqc_select_output_routines(*job.block_decoder, s, *d.kernels)) return;
    size_t position = job.start;
    for (int r = 0; r < rows; ++r) {
        const unit u = unit_at(job.bytes, job.size, position);
        position = u.next;
        if (r % 4 != job.group) continue;
        s.damaged |= u.damaged;
        s.base = job.bytes + u.begin;
        s.size = u.bytes;
        s.bit_position = tqc_length_field_bits;
        point_planes(s, job, 16 * r, 0);
        s.remaining_width = static_cast<uint16_t>(d.width);
        s.lines = static_cast<uint16_t>(std::min(16, job.picture_height - 16 * r));
        tqc_decode_macroblock_row(*job.block_decoder, s);
    }
}

void decode_slice(tqc_slice_job& job, tqc_slice_state& s) {
    const tqc_decoder& d = *job.decoder;
    const unit u = unit_at(job.bytes, job.size, job.start);
    start_slice_state(s, d, false);
    if (!tqc_select_output_routines(*job.block_decoder, s, *d.kernels)) return;
    s.damaged |= u.damaged;
    s.base = job.bytes + u.begin;
    s.size = u.bytes;
    s.bit_position = tqc_length_field_bits;
    const int rows = rows_of(job.picture_height);
    const int full_width = d.width / 16 * 16;
    if (full_width > 0) {
        for (int r = job.group; r < rows; r += 4) {
            point_planes(s, job, 16 * r, 0);
            s.remaining_width = static_cast<uint16_t>(full_width);
            s.lines = static_cast<uint16_t>(std::min(16, job.picture_height - 16 * r));
            tqc_decode_macroblock_row(*job.block_decoder, s);
        }
    }
    // Slice 3 ends with the column of narrower macroblocks, each with fresh predictors.
    if (job.group == 3 && d.width % 16) {
        for (int r = 0; r < rows; ++r) {
            point_planes(s, job, 16 * r, full_width);
            s.remaining_width = static_cast<uint16_t>(d.width % 16);
            s.lines = static_cast<uint16_t>(std::min(16, job.picture_height - 16 * r));
            tqc_decode_macroblock_row(*job.block_decoder, s);
        }
    }
}

void run_job(async_worker*, void* first, void*) { tqc_slice_job_run(*static_cast<tqc_slice_job*>(first)); }

}  // namespace

void tqc_slice_job_run(tqc_slice_job& job) {
    tqc_slice_state s;
    if (job.decoder->new_framing) decode_row_group(job, s); else decode_slice(job, s);
    if (job.decoder->kernels->finish) job.decoder->kernels->finish();
    job.damaged = s.damaged;
}

bool tqc_is_high_bit_depth(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0) return false;
    if (bytes[0] >= 151 && bytes[0] <= 198) return size > 6 && (bytes[6] >> 2 & 1);
    if (size >= 16) {
        const uint32_t magic = uint32_t{bytes[size - 4]} | uint32_t{bytes[size - 3]} << 8 |
                               uint32_t{bytes[size - 2]} << 16 | uint32_t{bytes[size - 1]} << 24;
        if (magic == tqc_trailer_magic) return bytes[size - 5] >> 2 & 1;
    }
    return false;
}

bool tqc_decoder_create(tqc_decoder* d, uint32_t digit, int32_t width, int32_t height, bool progressive,
                        const tqc_decode_kernels* kernels, bool allow_workers) {
    if (!d) return false;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    if (!(digit == 0 || digit == 2 || digit == 4 || digit == 7 || digit == 9)) return false;
    if (width < 1 || height < 1 || width > tqc_decoder_max_dimension || height > tqc_decoder_max_dimension) return false;
    d->digit = digit;
    d->width = width;
    d->height = height;
    d->progressive = progressive;
    d->kernels = kernels ? kernels : &tqc_active_decode_kernels();
    build_weights(*d, 96);
    d->threaded = allow_workers && width % 16 == 0 && int64_t{width} * height > threaded_pixels;
    const int count = d->threaded ? 4 : 1;
    for (int g = 0; g < count; ++g) {
        d->block_decoders[g] = new tqc_block_decoder;
        if (d->threaded) {
            d->workers[g] = async_worker::create(false, "tqcd");
            if (!d->workers[g]) {
                tqc_decoder_destroy(d);
                return false;
            }
        }
    }
    tqc_ac_reader_tables();
    return true;
}

void tqc_decoder_destroy(tqc_decoder* d) {
    if (!d) return;
    for (int g = 0; g < 4; ++g) {
        if (d->workers[g]) async_worker::destroy(d->workers[g]);
        d->workers[g] = nullptr;
        delete d->block_decoders[g];
        d->block_decoders[g] = nullptr;
    }
    d->threaded = 0;
}

int tqc_decode_frame(tqc_decoder* d, const uint8_t* bytes, size_t size, uint8_t* plane0, int32_t stride0,
                     uint8_t* plane1, int32_t stride1, uint8_t* plane2, int32_t stride2, int field, uint32_t depth) {
    if (!d || !d->block_decoders[0] || !bytes || size == 0 || size > tqc_decoder_max_bytes || !plane0 ||
        (depth != 0 && depth != 16) || (field != 0 && field != 1))
        return tqc_decode_refused;
    d->depth = depth;
    d->legacy = 0;
    d->new_framing = 0;
    const uint8_t first = bytes[0];
    const tqc_framing framing = tqc_framing_of(first);
    const uint8_t quality = static_cast<uint8_t>(framing == tqc_framing_new      ? first - tqc_new_quality_offset
                                                 : framing == tqc_framing_legacy ? first + tqc_legacy_quality_offset
                                                                                 : first);
    if (quality != d->cached_quality) build_weights(*d, quality);

    bool damaged = false;
    size_t start;
    if (framing == tqc_framing_new) {
        d->new_framing = 1;
        damaged = size < tqc_new_header_bytes;
        if (!damaged) d->short_dc = (bytes[6] & 3) != 0;
        start = tqc_new_header_bytes;
    } else {
        d->legacy = framing == tqc_framing_legacy;
        damaged = size < tqc_old_header_bytes;
        start = field == 1 ? read_u24(bytes, size, 1) : tqc_old_header_bytes;
        damaged |= start >= size;
    }
    const int picture_height = d->progressive ? d->height : (d->height + 1 - field) / 2;
    for (int g = 0; g < 4; ++g) {
        tqc_slice_job& job = d->jobs[g];
        job = {d, d->block_decoders[d->threaded ? g : 0], bytes, size, start, {plane0, plane1, plane2},
               {stride0, stride1, stride2}, g, picture_height, false};
        if (!d->new_framing) start = unit_at(bytes, size, start).next;
    }
    if (d->threaded) {
        for (int g = 0; g < 4; ++g) async_worker::post(d->workers[g], run_job, &d->jobs[g], nullptr);
        for (int g = 0; g < 4; ++g) async_worker::wait(d->workers[g]);
    } else {
        for (int g = 0; g < 4; ++g) tqc_slice_job_run(d->jobs[g]);
    }
    for (const tqc_slice_job& job : d->jobs) damaged |= job.damaged;
    return damaged ? tqc_decode_damaged : tqc_decode_ok;
}

int tqc_decode_picture(tqc_decoder* d, const uint8_t* bytes, size_t size, uint8_t* plane0, int32_t stride0,
                       uint8_t* plane1, int32_t stride1, uint8_t* plane2, int32_t stride2, uint32_t depth) {
    if (!d || !bytes || size == 0) return tqc_decode_refused;
    if (bytes[0] > tqc_old_first_byte_max || read_u24(bytes, size, 1) == tqc_old_header_bytes) {
        d->progressive = 1;
        return tqc_decode_frame(d, bytes, size, plane0, stride0, plane1, stride1, plane2, stride2, 0, depth);
    }
    d->progressive = 0;
    // The fields' strides are doubled.
    for (int32_t stride : {stride0, stride1, stride2})
        if (stride > INT32_MAX / 2 || stride < INT32_MIN / 2) return tqc_decode_refused;
    auto next_line = [](uint8_t* p, int32_t stride) { return p ? p + stride : nullptr; };
    const int first = tqc_decode_frame(d, bytes, size, plane0, 2 * stride0, plane1, 2 * stride1, plane2, 2 * stride2, 0, depth);
    if (first == tqc_decode_refused) return first;
    const int second = tqc_decode_frame(d, bytes, size, next_line(plane0, stride0), 2 * stride0, next_line(plane1, stride1),
                                        2 * stride1, next_line(plane2, stride2), 2 * stride2, 1, depth);
    return std::max(first, second);
}

}  // namespace vyn::tavicor
