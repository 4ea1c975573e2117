#pragma once
// Tavicor encoder engine A: one zeroed allocation holding its state, tables and per-slice work
// areas, driven through free functions. Pictures are cut into slices of macroblock rows; large
// pictures are coded on the caller and four "tqcc" workers. In the old framing each worker codes
// one interleaved slice into a buffer of its own; in the new one every row is a unit of its own,
// so the caller and the workers claim rows one at a time into their buffers, and whoever finishes
// a row that can be placed copies it, and any finished rows after it, into the output in order.
//
// Every encode call takes the capacity of its output. A picture that would not fit (noise at a
// high quality can need more than any sensible buffer) is coded again at the lowest quality; if
// it still does not fit, the call returns 0 and the picture is lost. Nothing is written outside
// the output or the slice buffers; the output needs no spare bytes beyond its capacity.
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"
#include "codecs/tavicor/encoder/tqc_rate_control.h"
#include "core/threads/worker_team.h"

struct async_worker;

inline constexpr uint32_t tqc_max_slices = 64;
inline constexpr uint32_t tqc_worker_count = 4;
inline constexpr uint64_t tqc_worker_pixel_threshold = 2073600;

// Slices are written by different threads: each starts on a cache line of its own.
struct alignas(64) tqc_slice_state {
    uint32_t index;
    uint32_t width;
    uint32_t end_row;
    uint32_t start_column;
    uint32_t start_row;
    uint32_t column, row;
    uint8_t new_framing;
    uint8_t partial_width;  // width % 16
    tqc_macroblock_state mb;
    const tqc_vlc_tables* tables;
    uint32_t mode;
    tqc_fetch_kernel fetch_full, fetch_bottom, fetch_right;
    tqc_chroma_kernel chroma_post;  // may be null
    tqc_fetch_transform_kernel fetch_transform_full;  // may be null: then fetch_full and the transform
};

// One macroblock row of a picture coded by claimed rows: where a participant coded it.
struct tqc_row_job {
    const uint8_t* data;
    uint32_t size;  // 0 when the row did not fit its participant's buffer
    uint32_t done;  // set once data and size hold
};

// Claimed rows go into the output in order: the participant holding `busy` copies every finished
// row from `placed` on. Written by whoever places, so on a line of its own.
struct alignas(64) tqc_row_placement {
    const tqc_picture* picture;
    uint8_t* output;
    size_t room;
    size_t position;  // where row `placed` goes
    uint32_t placed;  // rows placed so far
    uint32_t busy;    // a participant is placing
    uint32_t failed;  // the picture does not fit the output
};

struct alignas(64) tqc_slice_job {
    const tqc_picture* picture;
    uint8_t* output;     // the slice's private buffer (claimed rows: every participant's)
    uint32_t coded_size;  // 0 when the slice did not fit
    uint32_t capacity;
    uint8_t* target;     // where the slice is coded this time: its buffer, or the output itself
    size_t target_capacity;
};

struct tqc_encoder {
    uint32_t new_framing;
    uint32_t auto_short_dc;
    uint32_t short_dc;
    int32_t slice_count;
    int32_t quality;
    int32_t width, height;
    async_worker** workers;
    // New framing with workers: slice i is participant i (0: the caller), coding claimed rows.
    tqc_slice_state slices[tqc_max_slices];
    tqc_slice_job jobs[tqc_max_slices];
    alignas(32) uint16_t reciprocals[64];
    int32_t max_size;
    tqc_rate_state rate;  // target size, thresholds and size history
    int32_t pending_quality;
    uint32_t high_bit_depth;
    uint32_t mode;
    uint32_t input_code;
    async_worker* worker_slots[tqc_worker_count];
    tqc_row_job* rows;  // one per macroblock row when rows are claimed, else null
    uint32_t row_count;
    worker_team team;
    alignas(64) uint32_t next_row;  // the next row to claim; on a line of its own
    tqc_row_placement placement;
    alignas(64) tqc_vlc_tables tables;
};

tqc_encoder* tqc_encoder_create();
bool tqc_encoder_wants_workers(uint32_t width, uint32_t height);
// flags: low 32 bits CPU feature bits, high 32 bits the number of workers. Returns false when
// the input code and mode have no kernels or a slice buffer cannot be allocated; the engine
// must then be freed.
bool tqc_encoder_init(tqc_encoder* state, uint32_t width, uint32_t height, int32_t quality, bool new_framing, bool auto_short_dc,
                      uint32_t input_code, uint32_t mode, uint64_t flags, async_worker** workers);
uint32_t tqc_encode_progressive(tqc_encoder* state, const tqc_picture* picture, uint8_t* output, size_t capacity);
uint32_t tqc_encode_field(tqc_encoder* state, const tqc_picture* picture, uint8_t* output, size_t capacity, bool second_field);
uint32_t tqc_encode_two_fields(tqc_encoder* state, const tqc_picture* picture, uint8_t* output, size_t capacity);
uint32_t tqc_encode_frame(tqc_encoder* state, const tqc_picture* picture, uint8_t* output, size_t capacity, bool continuation, bool with_header);
void tqc_encoder_set_quality(tqc_encoder* state, int32_t quality);
void tqc_encoder_set_max_size(tqc_encoder* state, int32_t bytes);
void tqc_encoder_set_target_size(tqc_encoder* state, int32_t bytes);
void tqc_encoder_free(tqc_encoder* state);

// Codes one slice into `output` (at most `capacity` bytes); returns its size, 0 when it did not fit.
uint32_t tqc_code_slice(tqc_slice_state* slice, const tqc_picture* picture, uint8_t* output, size_t capacity);
