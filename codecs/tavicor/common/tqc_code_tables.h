#pragma once
// The Tavicor code set, written once: DC size codes, the AC run/level codes, end of block, escape,
// skip-run and block-kind codes, as printed (first bit read = most significant bit of `bits`),
// and the writing-order tables that the encoders look codes up in. The decoder builds its
// reading tables from the same definitions.
#include <cstddef>
#include <cstdint>

struct tqc_codeword {
    uint16_t bits;   // reading order: the first bit is bit (length - 1)
    uint8_t length;
};

consteval tqc_codeword tqc_code(const char* text) {
    uint32_t bits = 0, length = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') continue;
        bits = (bits << 1) | static_cast<uint32_t>(*p == '1');
        ++length;
    }
    return {static_cast<uint16_t>(bits), static_cast<uint8_t>(length)};
}

struct tqc_ac_codeword {
    uint8_t run;
    uint8_t level;  // magnitude; a sign bit (1 = negative) follows the codeword
    tqc_codeword code;
};

// DC size codes, indexed by size (number of significant bits of |differential|, 0..11).
inline constexpr tqc_codeword tqc_dc_luma_size_codes[12] = {
    tqc_code("100"),      tqc_code("00"),        tqc_code("01"),         tqc_code("101"),
    tqc_code("110"),      tqc_code("1110"),      tqc_code("11110"),      tqc_code("111110"),
    tqc_code("1111110"),  tqc_code("11111110"),  tqc_code("111111110"),  tqc_code("111111111"),
};
inline constexpr tqc_codeword tqc_dc_chroma_size_codes[12] = {
    tqc_code("00"),        tqc_code("01"),         tqc_code("10"),          tqc_code("110"),
    tqc_code("1110"),      tqc_code("11110"),      tqc_code("111110"),      tqc_code("1111110"),
    tqc_code("11111110"),  tqc_code("111111110"),  tqc_code("1111111110"),  tqc_code("1111111111"),
};

inline constexpr tqc_codeword tqc_end_of_block_code = tqc_code("0110");
inline constexpr tqc_codeword tqc_escape_code = tqc_code("0000 01");  // then run : 6, level + 2048 : 12
inline constexpr uint32_t tqc_escape_bits = 24;
inline constexpr uint32_t tqc_max_run = 63;
inline constexpr int32_t tqc_min_level = -2048;
inline constexpr int32_t tqc_max_level = 2047;

// Block-kind prefixes of skip-block coding.
inline constexpr tqc_codeword tqc_kind_full_code = tqc_code("0");
inline constexpr tqc_codeword tqc_kind_empty_code = tqc_code("10");
inline constexpr tqc_codeword tqc_kind_dc_only_code = tqc_code("11");

// Skip runs: order-0 Exp-Golomb codes for 0..30 (suffix stored as a number, least significant bit
// first); five zero bits stand for 31 more skipped macroblocks.
inline constexpr uint32_t tqc_skip_run_max_code = 30;
inline constexpr uint32_t tqc_skip_run_escape = 31;
inline constexpr uint32_t tqc_skip_run_escape_bits = 5;

// AC run/level codes: the base intra table for runs 0..31 plus ten extra pairs.
inline constexpr tqc_ac_codeword tqc_ac_codes[] = {
    {0, 1, tqc_code("10")},
    {0, 2, tqc_code("110")},
    {0, 3, tqc_code("0111")},
    {0, 4, tqc_code("1110 0")},
    {0, 5, tqc_code("1110 1")},
    {0, 6, tqc_code("0001 01")},
    {0, 7, tqc_code("0001 00")},
    {0, 8, tqc_code("1111 011")},
    {0, 9, tqc_code("1111 100")},
    {0, 10, tqc_code("0010 0011")},
    {0, 11, tqc_code("0010 0010")},
    {0, 12, tqc_code("1111 1010")},
    {0, 13, tqc_code("1111 1011")},
    {0, 14, tqc_code("1111 1110")},
    {0, 15, tqc_code("1111 1111")},
    {0, 16, tqc_code("0000 0000 0111 11")},
    {0, 17, tqc_code("0000 0000 0111 10")},
    {0, 18, tqc_code("0000 0000 0111 01")},
    {0, 19, tqc_code("0000 0000 0111 00")},
    {0, 20, tqc_code("0000 0000 0110 11")},
    {0, 21, tqc_code("0000 0000 0110 10")},
    {0, 22, tqc_code("0000 0000 0110 01")},
    {0, 23, tqc_code("0000 0000 0110 00")},
    {0, 24, tqc_code("0000 0000 0101 11")},
    {0, 25, tqc_code("0000 0000 0101 10")},
    {0, 26, tqc_code("0000 0000 0101 01")},
    {0, 27, tqc_code("0000 0000 0101 00")},
    {0, 28, tqc_code("0000 0000 0100 11")},
    {0, 29, tqc_code("0000 0000 0100 10")},
    {0, 30, tqc_code("0000 0000 0100 01")},
    {0, 31, tqc_code("0000 0000 0100 00")},
    {0, 32, tqc_code("0000 0000 0011 000")},
    {0, 33, tqc_code("0000 0000 0010 111")},
    {0, 34, tqc_code("0000 0000 0010 110")},
    {0, 35, tqc_code("0000 0000 0010 101")},
    {0, 36, tqc_code("0000 0000 0010 100")},
    {0, 37, tqc_code("0000 0000 0010 011")},
    {0, 38, tqc_code("0000 0000 0010 010")},
    {0, 39, tqc_code("0000 0000 0010 001")},
    {0, 40, tqc_code("0000 0000 0010 000")},
    {1, 1, tqc_code("010")},
    {1, 2, tqc_code("0011 0")},
    {1, 3, tqc_code("1111 001")},
    {1, 4, tqc_code("0010 0111")},
    {1, 5, tqc_code("0010 0000")},
    {1, 6, tqc_code("0000 0000 1011 0")},
    {1, 7, tqc_code("0000 0000 1010 1")},
    {1, 8, tqc_code("0000 0000 0011 111")},
    {1, 9, tqc_code("0000 0000 0011 110")},
    {1, 10, tqc_code("0000 0000 0011 101")},
    {1, 11, tqc_code("0000 0000 0011 100")},
    {1, 12, tqc_code("0000 0000 0011 011")},
    {1, 13, tqc_code("0000 0000 0011 010")},
    {1, 14, tqc_code("0000 0000 0011 001")},
    {1, 15, tqc_code("0000 0000 0001 0011")},
    {1, 16, tqc_code("0000 0000 0001 0010")},
    {1, 17, tqc_code("0000 0000 0001 0001")},
    {1, 18, tqc_code("0000 0000 0001 0000")},
    {2, 1, tqc_code("0010 1")},
    {2, 2, tqc_code("0000 111")},
    {2, 3, tqc_code("1111 1100")},
    {2, 4, tqc_code("0000 0011 00")},
    {2, 5, tqc_code("0000 0000 1010 0")},
    {3, 1, tqc_code("0011 1")},
    {3, 2, tqc_code("0010 0110")},
    {3, 3, tqc_code("0000 0001 1100")},
    {3, 4, tqc_code("0000 0000 1001 1")},
    {4, 1, tqc_code("0001 10")},
    {4, 2, tqc_code("1111 1101")},
    {4, 3, tqc_code("0000 0001 0010")},
    {5, 1, tqc_code("0001 11")},
    {5, 2, tqc_code("0000 0010 0")},
    {5, 3, tqc_code("0000 0000 1001 0")},
    {6, 1, tqc_code("0000 110")},
    {6, 2, tqc_code("0000 0001 1110")},
    {6, 3, tqc_code("0000 0000 0001 0100")},
    {7, 1, tqc_code("0000 100")},
    {7, 2, tqc_code("0000 0001 0101")},
    {8, 1, tqc_code("0000 101")},
    {8, 2, tqc_code("0000 0001 0001")},
    {9, 1, tqc_code("1111 000")},
    {9, 2, tqc_code("0000 0000 1000 1")},
    {10, 1, tqc_code("1111 010")},
    {10, 2, tqc_code("0000 0000 1000 0")},
    {11, 1, tqc_code("0010 0001")},
    {11, 2, tqc_code("0000 0000 0001 1010")},
    {12, 1, tqc_code("0010 0101")},
    {12, 2, tqc_code("0000 0000 0001 1001")},
    {13, 1, tqc_code("0010 0100")},
    {13, 2, tqc_code("0000 0000 0001 1000")},
    {14, 1, tqc_code("0000 0010 1")},
    {14, 2, tqc_code("0000 0000 0001 0111")},
    {15, 1, tqc_code("0000 0011 1")},
    {15, 2, tqc_code("0000 0000 0001 0110")},
    {16, 1, tqc_code("0000 0011 01")},
    {16, 2, tqc_code("0000 0000 0001 0101")},
    {17, 1, tqc_code("0000 0001 1111")},
    {18, 1, tqc_code("0000 0001 1010")},
    {19, 1, tqc_code("0000 0001 1001")},
    {20, 1, tqc_code("0000 0001 0111")},
    {21, 1, tqc_code("0000 0001 0110")},
    {22, 1, tqc_code("0000 0000 1111 1")},
    {23, 1, tqc_code("0000 0000 1111 0")},
    {24, 1, tqc_code("0000 0000 1110 1")},
    {25, 1, tqc_code("0000 0000 1110 0")},
    {26, 1, tqc_code("0000 0000 1101 1")},
    {27, 1, tqc_code("0000 0000 0001 1111")},
    {28, 1, tqc_code("0000 0000 0001 1110")},
    {29, 1, tqc_code("0000 0000 0001 1101")},
    {30, 1, tqc_code("0000 0000 0001 1100")},
    {31, 1, tqc_code("0000 0000 0001 1011")},
    // Ten pairs on codewords that the base table leaves free.
    {1, 19, tqc_code("0000 0000 1100 0")},
    {1, 20, tqc_code("0000 0000 1011 1")},
    {2, 6, tqc_code("0000 0001 1000")},
    {2, 7, tqc_code("0000 0001 0100")},
    {2, 8, tqc_code("0000 0001 0011")},
    {2, 9, tqc_code("0000 0001 0000")},
    {2, 10, tqc_code("0000 0000 1101 0")},
    {2, 11, tqc_code("0000 0000 1100 1")},
    {3, 5, tqc_code("0000 0001 1011")},
    {4, 4, tqc_code("0000 0001 1101")},
};
inline constexpr size_t tqc_ac_code_count = sizeof(tqc_ac_codes) / sizeof(tqc_ac_codes[0]);

// Reverses the n low bits of value: turns a code as printed into writing order.
constexpr uint32_t tqc_reverse_bits(uint32_t value, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i) r |= ((value >> i) & 1u) << (n - 1 - i);
    return r;
}

// Skip-run code of n (0..30) in writing order.
constexpr tqc_codeword tqc_skip_run_code(uint32_t n) {
    uint32_t k = 0;
    while ((n + 1) >> (k + 1)) ++k;
    const uint32_t suffix = n + 1 - (1u << k);
    // k zeros, a one, then k suffix bits least significant first
    return {static_cast<uint16_t>((1u << k) | (suffix << (k + 1))), static_cast<uint8_t>(2 * k + 1)};
}

// Writing-order lookup tables (first bit in bit 0). DC entries are indexed by differential + 4096
// (periodic in 4096, -2048 coded as -2047); AC entries by (level + 2048) * 64 + run, so the codes
// of small levels, the ones used most, share a few pages, and hold (code << 8) | length, the sign
// bit or the whole escape included. The entry of level 0 and run 0 is 0 (no bits), a pad.
inline constexpr uint32_t tqc_dc_table_size = 8192;
inline constexpr uint32_t tqc_ac_table_size = 64 * 4096;

struct tqc_vlc_tables {
    uint32_t dc_luma_code[tqc_dc_table_size];
    uint8_t dc_luma_length[tqc_dc_table_size];
    uint32_t dc_chroma_code[tqc_dc_table_size];
    uint8_t dc_chroma_length[tqc_dc_table_size];
    uint32_t ac_code[tqc_ac_table_size];
};
static_assert(offsetof(tqc_vlc_tables, dc_luma_length) == 32768);
static_assert(offsetof(tqc_vlc_tables, dc_chroma_code) == 40960);
static_assert(offsetof(tqc_vlc_tables, dc_chroma_length) == 73728);
static_assert(offsetof(tqc_vlc_tables, ac_code) == 81920);

inline uint32_t tqc_dc_index(int32_t differential) {
    return static_cast<uint32_t>(differential + 4096) & (tqc_dc_table_size - 1);
}
inline uint32_t tqc_ac_index(uint32_t run, int32_t level) {
    return static_cast<uint32_t>(level + 2048) * 64 + run;
}

// Fills a table block (an engine's own copy).
void tqc_build_vlc_tables(tqc_vlc_tables* tables);

// The process-wide tables: built by tqc_vlc_tables_build, which tqc_tables_once runs exactly once;
// every caller of tqc_tables_once returns only after they exist.
void tqc_vlc_tables_build();
void tqc_tables_once();
const tqc_vlc_tables& tqc_shared_vlc_tables();
