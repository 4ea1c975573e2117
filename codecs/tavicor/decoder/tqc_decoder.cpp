/*
 * Turns one coded picture into planes or converted lines. The picture entries choose between one
 * frame and two interleaved fields; decode_frame then reads the framing and quality from the first
 * byte, describes the work as jobs and runs them through tqc_slice_job_run, alone or with the
 * worker team. The jobs read their settings (weights, depth, framing flags, row counter) from the
 * decoder, so these are complete before the first job starts, and one decoder handles one picture
 * at a time.
 */
#include "codecs/tavicor/decoder/tqc_decoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/decoder/tqc_units.h"
#include "core/threads/async_worker.h"

namespace vyn::tavicor {
namespace {

// 1920 * 1080. The test in tqc_decoder_create is strict, so a picture of exactly this size stays
// on one thread.
constexpr int32_t threaded_pixels = 2073600;

void build_weights(tqc_decoder& d, uint8_t quality) {
    // The DC weight does not depend on quality: 16 cancels the >> 4 that follows the
    // multiplication in the transform.
    d.weights[0] = 16;
    // Quality 96 gives the factor 4, so a matrix entry of 20 becomes the weight 80. Higher quality
    // means smaller weights.
    for (int k = 1; k < 64; ++k)
        d.weights[k] = static_cast<uint16_t>(static_cast<uint16_t>(100u - quality) * uint32_t{tqc_intra_matrix[k]});
    d.cached_quality = quality;
}

// Bands: 16 lines of UYVY, then 16 of alpha. The UYVY rows are kept off 16-byte
// alignment: the store kernels send aligned wide rows around the cache, and a
// band must stay in it.
ptrdiff_t band_stride_of(int32_t width) { return (ptrdiff_t{width} + 1) / 2 * 4 / 64 * 64 + 64 + 8; }
ptrdiff_t alpha_band_stride_of(int32_t width) { return (ptrdiff_t{width} + 63) / 64 * 64; }
// Both parts are multiples of 64, so consecutive bands keep the same alignment. Width 1920:
// strides 3912 and 1920, hence 62592 + 30720 = 93312 bytes.
size_t band_bytes_of(int32_t width) {
    return static_cast<size_t>((16 * band_stride_of(width) + 63) / 64 * 64 + 16 * alpha_band_stride_of(width));
}
// Rounds the allocation up to 64 bytes, which is what the 63 spare bytes in make_bands are for.
// d.bands keeps the raw pointer, the one delete[] needs.
uint8_t* band_of(const tqc_decoder& d, int participant) {
    const uintptr_t base = (reinterpret_cast<uintptr_t>(d.bands) + 63) / 64 * 64;
    return reinterpret_cast<uint8_t*>(base) + band_bytes_of(d.width) * static_cast<size_t>(participant);
}

// The size depends only on width and threaded, both fixed at creation, so the first allocation
// serves later pictures too. A failed one returns false and the decode is refused.
bool make_bands(tqc_decoder& d) {
    if (d.bands) return true;
    const int participants = d.threaded ? tqc_decoder_participants : 1;
    d.bands = new (std::nothrow) uint8_t[band_bytes_of(d.width) * participants + 63];
    d.band_stride = band_stride_of(d.width);
    return d.bands != nullptr;
}

// Old framings have four slices with or without workers; in new framing the count follows the
// threads.
int job_count(const tqc_decoder& d) { return d.new_framing ? (d.threaded ? tqc_decoder_participants : 1) : 4; }

void run_participant(void* context, int g) { tqc_slice_job_run(static_cast<tqc_decoder*>(context)->jobs[g]); }

}  // namespace

// New framing carries the flag in its header. Otherwise it sits in the byte before a four-byte
// little-endian magic at the very end; without that magic the answer is false.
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
    // Leaves every pointer null, so tqc_decoder_destroy can clean up a half-built decoder. On a
    // live decoder this would lose its workers and buffers.
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    if (!(digit == 0 || digit == 2 || digit == 4 || digit == 7 || digit == 9)) return false;
    if (width < 1 || height < 1 || width > tqc_decoder_max_dimension || height > tqc_decoder_max_dimension) return false;
    d->digit = digit;
    d->width = width;
    d->height = height;
    d->progressive = progressive;
    d->kernels = kernels ? kernels : &tqc_active_decode_kernels();
    // Makes cached_quality agree with real weights from the start. With both left at zero, a
    // picture of quality 0 would match the cache and decode with all-zero weights.
    build_weights(*d, 96);
    d->threaded = allow_workers && width % 16 == 0 && int64_t{width} * height > threaded_pixels;
    const int count = d->threaded ? tqc_decoder_participants : 1;
    for (int g = 0; g < count; ++g) d->block_decoders[g] = new tqc_block_decoder;
    for (int w = 0; d->threaded && w < 4; ++w) {
        d->workers[w] = async_worker::create(false, "tqcd");
        if (!d->workers[w]) {
            // Releases the workers and block decoders made so far; the remaining slots are still
            // null and are skipped.
            tqc_decoder_destroy(d);
            return false;
        }
    }
    worker_team::set_workers(&d->team, d->workers, d->threaded ? 4 : 0);
    tqc_ac_reader_tables();
    return true;
}

void tqc_decoder_destroy(tqc_decoder* d) {
    if (!d) return;
    // Workers go first, since their jobs use the block decoders and bands freed below.
    for (int w = 0; w < 4; ++w) {
        if (d->workers[w]) async_worker::destroy(d->workers[w]);
        d->workers[w] = nullptr;
    }
    for (tqc_block_decoder*& b : d->block_decoders) {
        delete b;
        b = nullptr;
    }
    delete[] d->bands;
    d->bands = nullptr;
    d->threaded = 0;
}

namespace {

int decode_frame(tqc_decoder* d, const uint8_t* bytes, size_t size, uint8_t* const plane[3], const int32_t stride[3],
                 int field, uint32_t depth, const tqc_band_output* output, uint8_t* destination,
                 ptrdiff_t destination_stride) {
    // The refusals come before any job is set up, so a refused call leaves the output untouched.
    if (!d || !d->block_decoders[0] || !bytes || size == 0 || size > tqc_decoder_max_bytes ||
        !tqc_output_supported(d->digit, depth) || (field != 0 && field != 1))
        return tqc_decode_refused;
    // Bands hold 8-bit UYVY, hence depth 0 only. make_bands stands last so that nothing is
    // allocated for a call that is refused anyway.
    if (output ? (!output->convert || !destination || depth != 0 || !make_bands(*d)) : !plane[0])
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
        // A short header marks the picture damaged but does not stop it: the jobs still run and
        // write the output.
        damaged = size < tqc_new_header_bytes;
        if (!damaged) d->short_dc = (bytes[6] & 3) != 0;
        start = tqc_new_header_bytes;
    } else {
        d->legacy = framing == tqc_framing_legacy;
        damaged = size < tqc_old_header_bytes;
        // The second field starts at the 24-bit offset stored in bytes 1 to 3, the first right
        // after the header.
        start = field == 1 ? tqc_read_u24(bytes, size, 1) : tqc_old_header_bytes;
        damaged |= start >= size;
    }
    // An odd line belongs to field 0: height 487 gives 244 lines for field 0 and 243 for field 1.
    const int picture_height = d->progressive ? d->height : (d->height + 1 - field) / 2;
    // New framing: one job a participant, all sharing the row counter; old framings: one a slice.
    const int jobs = job_count(*d);
    for (int g = 0; g < jobs; ++g) {
        tqc_slice_job& job = d->jobs[g];
        // Positional, in the order of tqc_slice_job. Without workers the jobs run one after
        // another and can share block decoder 0; with workers each needs its own.
        job = {d, d->block_decoders[d->threaded ? g : 0], bytes, size, start, {plane[0], plane[1], plane[2]},
               {stride[0], stride[1], stride[2]}, output, destination, destination_stride, g, picture_height, false};
        if (output) {
            // The band stands in for the planes: UYVY and, when the output reads it, alpha.
            uint8_t* band = band_of(*d, d->threaded ? g : 0);
            // Must round as band_bytes_of does, or alpha would run past the band's end.
            uint8_t* alpha = band + (16 * d->band_stride + 63) / 64 * 64;
            job.plane[0] = band;
            job.plane[1] = nullptr;
            job.plane[2] = output->alpha ? alpha : nullptr;
            job.stride[0] = d->band_stride;
            job.stride[1] = 0;
            job.stride[2] = alpha_band_stride_of(d->width);
        }
        // Steps over one slice, so job g starts at the g-th length field. New-framing jobs all
        // keep the same start.
        if (!d->new_framing) start = tqc_unit_at(bytes, size, start).next;
    }
    if (d->threaded) {
        // Reset before the team starts, since the participants take their rows from it.
        d->next_row = 0;
        // The caller takes job 0 itself; the posts order the jobs' fields before the workers read
        // them. New-framing rows go to whoever is free, so their wake-ups may fan out; a slice
        // woken late would end late.
        worker_team::start(&d->team, run_participant, d, jobs, d->new_framing);
        tqc_slice_job_run(d->jobs[0]);
        worker_team::finish(&d->team);
    } else {
        for (int g = 0; g < jobs; ++g) tqc_slice_job_run(d->jobs[g]);
    }
    // Read only after finish, when the workers' jobs have set their flags.
    for (int g = 0; g < jobs; ++g) damaged |= d->jobs[g].damaged;
    return damaged ? tqc_decode_damaged : tqc_decode_ok;
}

int decode_picture(tqc_decoder* d, const uint8_t* bytes, size_t size, uint8_t* const plane[3], const int32_t stride[3],
                   uint32_t depth, const tqc_band_output* output) {
    if (!d || !bytes || size == 0) return tqc_decode_refused;
    uint8_t* destination = output ? output->destination : nullptr;
    const int32_t destination_stride = output ? output->stride : 0;
    // New framing, or an old buffer whose second-field offset equals the header size, holds a
    // single picture. The stream thus overrides the progressive setting given at creation.
    if (bytes[0] > tqc_old_first_byte_max || tqc_read_u24(bytes, size, 1) == tqc_old_header_bytes) {
        d->progressive = 1;
        return decode_frame(d, bytes, size, plane, stride, 0, depth, output, destination, destination_stride);
    }
    d->progressive = 0;
    // The fields' strides are doubled.
    for (int32_t s : {stride[0], stride[1], stride[2], destination_stride})
        if (s > INT32_MAX / 2 || s < INT32_MIN / 2) return tqc_decode_refused;
    // An absent plane must stay null; adding a stride would make it look present.
    auto next_line = [](uint8_t* p, int32_t s) { return p ? p + s : nullptr; };
    const int32_t doubled[3] = {2 * stride[0], 2 * stride[1], 2 * stride[2]};
    const int first = decode_frame(d, bytes, size, plane, doubled, 0, depth, output, destination, 2 * ptrdiff_t{destination_stride});
    // Only a refusal ends here; after a damaged first field the second is still decoded.
    if (first == tqc_decode_refused) return first;
    uint8_t* const second_plane[3] = {next_line(plane[0], stride[0]), next_line(plane[1], stride[1]),
                                      next_line(plane[2], stride[2])};
    const int second = decode_frame(d, bytes, size, second_plane, doubled, 1, depth, output,
                                    next_line(destination, destination_stride), 2 * ptrdiff_t{destination_stride});
    // Damaged (1) outranks ok (0), so one damaged field marks the whole picture.
    return std::max(first, second);
}

}  // namespace

// Takes the line count from d->progressive as creation or the latest picture call left it.
int tqc_decode_frame(tqc_decoder* d, const uint8_t* bytes, size_t size, uint8_t* plane0, int32_t stride0,
                     uint8_t* plane1, int32_t stride1, uint8_t* plane2, int32_t stride2, int field, uint32_t depth) {
    uint8_t* const plane[3] = {plane0, plane1, plane2};
    const int32_t stride[3] = {stride0, stride1, stride2};
    return decode_frame(d, bytes, size, plane, stride, field, depth, nullptr, nullptr, 0);
}

int tqc_decode_picture(tqc_decoder* d, const uint8_t* bytes, size_t size, uint8_t* plane0, int32_t stride0,
                       uint8_t* plane1, int32_t stride1, uint8_t* plane2, int32_t stride2, uint32_t depth) {
    uint8_t* const plane[3] = {plane0, plane1, plane2};
    const int32_t stride[3] = {stride0, stride1, stride2};
    return decode_picture(d, bytes, size, plane, stride, depth, nullptr);
}

// The planes stay null because decode_frame points each job at its thread's band instead.
int tqc_decode_frame_to(tqc_decoder* d, const uint8_t* bytes, size_t size, const tqc_band_output& output, int field) {
    uint8_t* const plane[3] = {};
    const int32_t stride[3] = {};
    return decode_frame(d, bytes, size, plane, stride, field, 0, &output, output.destination, output.stride);
}

int tqc_decode_picture_to(tqc_decoder* d, const uint8_t* bytes, size_t size, const tqc_band_output& output) {
    uint8_t* const plane[3] = {};
    const int32_t stride[3] = {};
    return decode_picture(d, bytes, size, plane, stride, 0, &output);
}

}  // namespace vyn::tavicor
