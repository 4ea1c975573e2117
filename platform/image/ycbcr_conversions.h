#pragma once
// The process-wide conversion descriptions, one per (matrix, range) towards
// RGB and one per matrix (video range) from RGB, each generated on first use
// and then only read: the decoders' NV12 pictures and the Tavicor output's
// UYVY pictures read the same ones. A generation that
// fails is not kept: the caller gets null, and the next call tries again.
#include <cstdint>

#include "platform/image/argb_to_ycbcr.h"
#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {

enum class ycbcr_range : int { video, full };

// Video range: luma 16-235, chroma 16-240 about 128; full: 0-255 about 128.
ycbcr_pixel_range pixel_range_of(ycbcr_range range);

// The description, or null when it could not be generated. Thread-safe: the
// first callers of one (matrix, range) wait for one generation.
const ycbcr_to_argb_conversion* shared_ycbcr_to_argb_conversion(ycbcr_matrix matrix, ycbcr_range range);
const argb_to_ycbcr_conversion* shared_argb_to_ycbcr_conversion(ycbcr_matrix matrix);

// For tests: descriptions generated so far (both directions), and
// generations made to fail.
int shared_ycbcr_conversions_generated();
void fail_next_ycbcr_generations_for_testing(int count);

}  // namespace vyn::image
