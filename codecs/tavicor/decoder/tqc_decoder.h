#pragma once
// The Tavicor picture decoder: reads the framing (new, old, legacy), both fields
// of an interlaced buffer, the new framing's rows and the old framings' four
// slices, on the calling thread or, for pictures above 1920x1080, on the caller
// and four "tqcd" workers, into UYVY (+ 8-bit alpha) or P216 (+ 16-bit alpha),
// or through a band output into RGB.
//
// Every entry takes the byte count of the picture and never reads outside it:
// lengths and offsets that point past the end, truncated rows and invalid codes
// decode as if zero bits followed, so every output sample is written whatever the
// bytes; such a picture is reported as damaged.
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_block_decoder.h"
#include "codecs/tavicor/decoder/tqc_decode_kernels.h"
#include "core/threads/worker_team.h"

struct async_worker;

namespace vyn::tavicor {

inline constexpr int32_t tqc_decoder_max_dimension = 16384;
// Largest picture the decoder takes (row units hold at most 16 MiB each).
inline constexpr size_t tqc_decoder_max_bytes = size_t{1} << 30;

enum tqc_decode_result : int {
    tqc_decode_ok = 0,
    tqc_decode_damaged = 1,   // decoded, but the bytes were truncated or held invalid codes
    tqc_decode_refused = -1,  // nothing written: bad arguments or an unsupported call
};

struct tqc_decoder;

// Converts `lines` decoded lines of `width` pixels (UYVY, and the alpha plane when
// the output reads one) into the caller's picture.
using tqc_band_convert_fn = void (*)(const uint8_t* uyvy, int32_t uyvy_stride, const uint8_t* alpha,
                                     int32_t alpha_stride, uint8_t* destination, int32_t destination_stride,
                                     int32_t width, int32_t lines);

// An RGB destination: every macroblock row is decoded into a small band of its
// thread and converted from there while it is still in cache.
struct tqc_band_output {
    tqc_band_convert_fn convert;
    uint8_t* destination;
    int32_t stride;       // bytes between destination lines
    int32_t pixel_bytes;  // of the destination
    bool alpha;           // convert reads the alpha plane
};

// One thread's share of a picture: a slice (old framings) or the rows it takes
// from the shared row counter (new framing).
struct alignas(64) tqc_slice_job {
    tqc_decoder* decoder;
    tqc_block_decoder* block_decoder;
    const uint8_t* bytes;
    size_t size;
    size_t start;  // new framing: first row unit; old framings: the slice's length field
    uint8_t* plane[3];  // with an output: this thread's band (UYVY, -, alpha)
    ptrdiff_t stride[3];
    const tqc_band_output* output;  // null: the rows go straight to the planes
    uint8_t* destination;           // with an output: the picture's (or field's) first line
    ptrdiff_t destination_stride;
    int group;  // the slice, or the participant
    int picture_height;  // lines of the coded picture (a field's own lines for a field)
    bool damaged;
};

// The caller decodes beside the workers: one participant more than workers.
inline constexpr int tqc_decoder_participants = 5;

struct tqc_decoder {
    uint16_t weights[64];
    uint8_t cached_quality;
    uint32_t digit;
    uint32_t depth;
    int32_t width;
    int32_t height;
    uint8_t progressive;
    uint8_t legacy;
    uint8_t new_framing;
    uint8_t short_dc;
    tqc_block_decoder* block_decoders[tqc_decoder_participants];  // [0] the caller's, [1 + i] worker i's
    uint8_t threaded;
    async_worker* workers[4];
    const tqc_decode_kernels* kernels;
    tqc_slice_job jobs[tqc_decoder_participants];
    uint8_t* bands;  // the participants' bands, made by the first converted decode
    ptrdiff_t band_stride;
    worker_team team;
    // The next row to take, shared by the participants of a threaded picture.
    alignas(64) int next_row;
};

// Whether a picture was coded from 16-bit samples.
bool tqc_is_high_bit_depth(const uint8_t* bytes, size_t size);

// Sets up a zeroed or destroyed decoder. False (and nothing to destroy) for a
// digit other than 0, 2, 4, 7, 9 or a size outside 1..16384. kernels may be null
// for this processor's; without allow_workers every picture runs on the caller's thread.
bool tqc_decoder_create(tqc_decoder* decoder, uint32_t digit, int32_t width, int32_t height, bool progressive,
                        const tqc_decode_kernels* kernels = nullptr, bool allow_workers = true);
// Stops and frees the workers and block decoders; harmless on a cleared decoder.
void tqc_decoder_destroy(tqc_decoder* decoder);

// A frame or field, or both fields of an old-framing buffer (second-field offset
// other than 4) into alternate lines. Planes 1 and 2 may be null. Depth 0: UYVY
// ((width + 1) / 2 pixel pairs) in plane 0; 16: P216 luma and CbCr in planes 0
// and 1; 8 (not for 4:2:0 streams): 8-bit luma in plane 0 and Cb,Cr byte pairs
// in plane 1, height / 2 lines of them. Plane 2 takes alpha (16-bit at depth 16).
int tqc_decode_picture(tqc_decoder* decoder, const uint8_t* bytes, size_t size, uint8_t* plane0, int32_t stride0,
                       uint8_t* plane1, int32_t stride1, uint8_t* plane2, int32_t stride2, uint32_t depth);
// One coded picture; field 1 decodes the second field of an old-framing buffer.
int tqc_decode_frame(tqc_decoder* decoder, const uint8_t* bytes, size_t size, uint8_t* plane0, int32_t stride0,
                     uint8_t* plane1, int32_t stride1, uint8_t* plane2, int32_t stride2, int field, uint32_t depth);

// The same into an RGB destination through output.convert (8-bit samples).
int tqc_decode_picture_to(tqc_decoder* decoder, const uint8_t* bytes, size_t size, const tqc_band_output& output);
int tqc_decode_frame_to(tqc_decoder* decoder, const uint8_t* bytes, size_t size, const tqc_band_output& output,
                        int field);

// A participant's work (the workers' job).
void tqc_slice_job_run(tqc_slice_job& job);

}  // namespace vyn::tavicor
