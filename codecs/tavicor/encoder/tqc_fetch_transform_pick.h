#pragma once
// Which fused fetch+transform serves an input layout and mode: the same for every vector
// family. `Family::of<Source, Mode>` names the family's kernel, and its source types are
// uyvy (also UYVA), yuy2, p216, nv12 (two planes) and nv12_buffer. A family lives in an
// anonymous namespace, so this template's copies stay inside each vector file.
#include <cstdint>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_fetch.h"

template <class Family>
tqc_fetch_transform_kernel tqc_pick_fetch_transform(uint32_t input_code, uint32_t mode) {
    const bool packed_uyvy = input_code == tqc_input_uyvy || input_code == tqc_input_uyva;
    switch (mode) {
        case tqc_mode_422:
            if (packed_uyvy) return Family::template of<typename Family::uyvy, tqc_mode_422>;
            if (input_code == tqc_input_yuy2) return Family::template of<typename Family::yuy2, tqc_mode_422>;
            if (input_code == tqc_input_p216) return Family::template of<typename Family::p216, tqc_mode_422>;
            return nullptr;
        case tqc_mode_420:
            if (packed_uyvy) return Family::template of<typename Family::uyvy, tqc_mode_420>;
            if (input_code == tqc_input_yuy2) return Family::template of<typename Family::yuy2, tqc_mode_420>;
            if (input_code == tqc_input_p216) return Family::template of<typename Family::p216, tqc_mode_420>;
            if (input_code == tqc_input_nv12) return Family::template of<typename Family::nv12, tqc_mode_420>;
            if (input_code == tqc_input_nv12_buffer)
                return Family::template of<typename Family::nv12_buffer, tqc_mode_420>;
            return nullptr;
        case tqc_mode_422_alpha:
            if (input_code == tqc_input_uyva) return Family::template of<typename Family::uyvy, tqc_mode_422_alpha>;
            if (input_code == tqc_input_p216) return Family::template of<typename Family::p216, tqc_mode_422_alpha>;
            return nullptr;
    }
    return nullptr;
}
