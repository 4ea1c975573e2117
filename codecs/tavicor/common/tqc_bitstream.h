#pragma once
// Layout constants of a coded Tavicor picture, shared by the encoder engines and the decoder.
#include <cstdint>

// First byte of a picture: framing and quality.
inline constexpr uint32_t tqc_legacy_first_byte_max = 49;   // 0..49: legacy, quality = byte + 50
inline constexpr uint32_t tqc_old_first_byte_max = 100;     // 50..100: old framing, quality = byte
inline constexpr uint32_t tqc_new_quality_offset = 100;     // 101..255: new framing, quality = byte - 100
inline constexpr uint32_t tqc_legacy_quality_offset = 50;

enum tqc_framing : uint32_t { tqc_framing_legacy = 0, tqc_framing_old = 1, tqc_framing_new = 2 };

inline constexpr tqc_framing tqc_framing_of(uint8_t first_byte) {
    return first_byte <= tqc_legacy_first_byte_max ? tqc_framing_legacy
           : first_byte <= tqc_old_first_byte_max  ? tqc_framing_old
                                                   : tqc_framing_new;
}

// New framing: 8-byte header {q + 100 : 8, width : 16, height : 16, 0 : 4, mode : 4,
// DC mode : 2, high bit depth : 1, 0 : 13}, then one row unit per macroblock row.
inline constexpr uint32_t tqc_new_header_bytes = 8;
inline constexpr uint32_t tqc_dc_mode_short = 3;  // any non-zero value reads as short DC
// Old framing: 4-byte header {q : 8, second-field offset : 24}, four slices, 9-byte trailer
// {width : 16, height : 16, DC mode : 2, high bit depth : 1, 0 : 5, magic : 32}.
inline constexpr uint32_t tqc_old_header_bytes = 4;
inline constexpr uint32_t tqc_old_slice_count = 4;
inline constexpr uint32_t tqc_trailer_bytes = 9;
inline constexpr uint32_t tqc_trailer_magic = 0x54514346;  // "FCQT" in file order
// Row units and slices start with a 24-bit byte length that counts its own three bytes.
inline constexpr uint32_t tqc_length_field_bits = 24;
inline constexpr uint32_t tqc_length_field_bytes = 3;
inline constexpr uint32_t tqc_max_unit_bytes = 0xFFFFFF;

inline constexpr uint32_t tqc_macroblock_size = 16;
inline constexpr uint32_t tqc_dc_reset_full = 1024;
inline constexpr uint32_t tqc_dc_reset_short = 128;

// FourCC digits (macroblock layouts).
inline constexpr uint32_t tqc_mode_420 = 0;
inline constexpr uint32_t tqc_mode_422 = 2;
inline constexpr uint32_t tqc_mode_444 = 4;
inline constexpr uint32_t tqc_mode_422_alpha = 7;
inline constexpr uint32_t tqc_mode_444_alpha = 9;

// Zigzag scan: raster index of each scan position.
inline constexpr uint8_t tqc_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Default intra quantiser matrix, raster order. AC step k = (100 - q) * M[k] / 16.
inline constexpr uint8_t tqc_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};
