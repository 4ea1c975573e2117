#pragma once
// Tavicor encoder engine B: 8-bit UYVY (with or without an alpha plane) coded as fields, four
// interleaved slices per field, no trailer. Large pictures spread the four slices of a field
// over the engine's four "tqcc" workers (a fork-join; the bytes equal single-threaded coding).
//
// Every encode call takes the capacity of its output; a field that would not fit is coded
// again at the lowest quality, and when even that does not fit the call returns 0.
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/encoder/tqc_rate_control.h"
#include "codecs/tavicor/encoder/tqc_transform.h"

struct async_worker;

struct tqc_encoder_b {
    alignas(32) uint16_t quantiser[64];
    float reciprocals[64];  // single precision, entry 0 = 1
    uint32_t quality;
    uint32_t layout_code;
    uint32_t chroma_mode;
    int32_t width;
    uint32_t height_units;  // frame lines; a field has half as many
    int32_t max_field_bytes;
    tqc_rate_state rate;  // target_field_bytes, upper, lower, history, history_count
    int32_t pending_quality;
    bool parallel;
    uint8_t* slice_buffers[4];
    size_t slice_capacity;
    async_worker* workers[4];
    tqc_transform_kernels kernels;
};

// Sets up a zeroed engine. Only difference mode 0, progressive 0 and no short DC are
// implemented, and layout codes 0, 2 and 7; anything else, or a failed allocation, gives false
// (free the engine then).
bool tqc_encoder_b_create(tqc_encoder_b* engine, uint32_t layout_code, uint32_t width, uint32_t height, uint32_t initial_quality,
                          int32_t difference_mode, int32_t progressive, int32_t make_workers, uint8_t allow_short_dc);
uint32_t tqc_encoder_b_set_quality(tqc_encoder_b* engine, uint32_t quality);
void tqc_encoder_b_set_max_size(tqc_encoder_b* engine, int32_t bytes);
void tqc_encoder_b_set_target_size(tqc_encoder_b* engine, int32_t bytes);
// Returns the frame length (bytes written plus four zero bytes), 0 when it did not fit.
uint32_t tqc_encoder_b_encode_frame(tqc_encoder_b* engine, uint8_t* output, size_t capacity, const uint8_t* picture, const uint8_t* alpha,
                                    uint32_t stride);
uint32_t tqc_encoder_b_encode_field(tqc_encoder_b* engine, uint8_t* output, size_t capacity, const uint8_t* picture, const uint8_t* alpha,
                                    uint32_t stride, int32_t second);
uint8_t tqc_encoder_b_quality(const tqc_encoder_b* engine);
// Frees the slice buffers and destroys the workers still in the slots.
void tqc_encoder_b_free(tqc_encoder_b* engine);
