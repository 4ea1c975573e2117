#pragma once
// The plane-sample family's rows and walks, built once portable and once per
// instruction set by the files that include this (internal linkage: see
// repack_kernels_impl.h). The rows are plain loops that each file's compiler
// flags turn into vector steps; written without restrict, so an overlapping
// destination still gets the in-order bytes.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/picture_walk.h"
#include "convert/plane_sample_kernels.h"
#include "convert/plane_utilities.h"

namespace vyn::convert {
namespace {
namespace plane_sample {

static_assert(std::endian::native == std::endian::little, "16-bit samples are read as native words");

inline uint32_t load16(const uint8_t* p, int32_t i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * int64_t(i), 2);
    return v;
}
inline void store16(uint8_t* p, int32_t i, uint32_t v) {
    const uint16_t w = uint16_t(v);
    std::memcpy(p + 2 * int64_t(i), &w, 2);
}

struct scalar_rows {
    static void u10_to_u8(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(load16(s, i) >> 2);
    }
    static void u10_to_u16(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = load16(s, i);
            store16(d, i, (v << 6) + (v >> 4));
        }
    }
    static void u12_to_u16(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = load16(s, i);
            store16(d, i, (v << 4) + (v >> 8));
        }
    }
    static void u8_to_u16_replicate(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) store16(d, i, uint32_t(s[i]) * 257u);
    }
    template <bool to_video_range>
    static void u8_to_uyvy(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t y = s[i];
            d[2 * i] = 128;
            d[2 * i + 1] = uint8_t(to_video_range ? ((y * 220u) >> 8) + 16u : y);
        }
    }
    static void u16_expand_range(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t v = int32_t(load16(s, i));
            const int32_t e = (v * 1197 - 4902912) >> 10;
            store16(d, i, v >= 60160 ? 65535u : uint32_t(e < 0 ? 0 : e));
        }
    }
    static void fill16(uint8_t* d, int32_t n, uint32_t value) {
        for (int32_t i = 0; i < n; ++i) store16(d, i, value);
    }
    static uint32_t and_u32(const uint8_t* s, int32_t n) {
        uint32_t all = ~0u;
        for (int32_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, s + 4 * int64_t(i), 4);
            all &= w;
        }
        return all;
    }
    // The AND of every copied pixel. Blocks small enough to stay in the
    // nearest cache are copied with the plane copy, then read again for the
    // AND; a destination overlapping its source is copied in order.
    // One pass: each word is stored and folded into the running AND as it
    // goes by (the compiler makes vector loads and stores of it). Overlapping
    // rows go word by word in increasing order.
    static uint32_t copy_u32_and(const uint8_t* s, uint8_t* d, int32_t n) {
        const uintptr_t a = uintptr_t(s), b = uintptr_t(d), bytes = 4 * uintptr_t(n);
        uint32_t all = ~0u;
        if (b < a + bytes && a < b + bytes) {
            for (int32_t i = 0; i < n; ++i) {
                uint32_t w;
                std::memcpy(&w, s + 4 * int64_t(i), 4);
                std::memcpy(d + 4 * int64_t(i), &w, 4);
                all &= w;
            }
            return all;
        }
        const uint8_t* __restrict in = s;
        uint8_t* __restrict out = d;
        for (int32_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, in + 4 * int64_t(i), 4);
            std::memcpy(out + 4 * int64_t(i), &w, 4);
            all &= w;
        }
        return all;
    }
    static uint64_t sad(const uint8_t* a, const uint8_t* b, int32_t n) {
        // 32-bit sums of at most 2^24 bytes cannot overflow.
        uint64_t total = 0;
        for (int32_t at = 0; at < n;) {
            const int32_t end = n - at > (1 << 24) ? at + (1 << 24) : n;
            uint32_t sum = 0;
            for (int32_t i = at; i < end; ++i) sum += uint32_t(std::abs(int32_t(a[i]) - int32_t(b[i])));
            total += sum;
            at = end;
        }
        return total;
    }
};

// f(source row, destination row, samples) over the picture: one run when its
// rows lie back to back, else row by row.
template <class F>
void walk(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int64_t packed_src,
          int64_t packed_dst, F&& f) {
    if (as_one_run(h == 1 || (ss == packed_src && ds == packed_dst), w, h, [&](int32_t n) { f(s, d, n); })) return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) f(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <void (*row)(const uint8_t*, uint8_t*, int32_t), int src_bytes, int dst_bytes>
void convert_plane(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    walk(s, ss, d, ds, w, h, int64_t(src_bytes) * w, int64_t(dst_bytes) * w, row);
}

template <class R>
void u8_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t flag) {
    if (flag != 0)
        convert_plane<R::template u8_to_uyvy<true>, 1, 2>(s, ss, d, ds, w, h);
    else
        convert_plane<R::template u8_to_uyvy<false>, 1, 2>(s, ss, d, ds, w, h);
}

template <class R>
void fill_plane_u16(uint8_t* d, int32_t ds, int32_t w, int32_t h, uint32_t value) {
    walk(d, ds, d, ds, w, h, 2 * int64_t(w), 2 * int64_t(w),
         [&](const uint8_t*, uint8_t* row, int32_t n) { R::fill16(row, n, value); });
}

template <class R>
void copy_u32_check_opaque(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                           uint8_t* all_opaque) {
    uint32_t all = ~0u;
    walk(s, ss, d, ds, w, h, 4 * int64_t(w), 4 * int64_t(w),
         [&](const uint8_t* sr, uint8_t* dr, int32_t n) { all &= R::copy_u32_and(sr, dr, n); });
    if (all_opaque) *all_opaque = (all >> 24) == 255 ? 1 : 0;
}

template <class R>
uint64_t sad_plane(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, int32_t w, int32_t h) {
    uint64_t total = 0;
    // The second plane walks as the "destination": it is only read.
    walk(a, as, const_cast<uint8_t*>(b), bs, w, h, w, w,
         [&](const uint8_t* ar, const uint8_t* br, int32_t n) { total += R::sad(ar, br, n); });
    return total;
}

template <class R = scalar_rows>
plane_sample_kernels table() {
    return {convert_plane<R::u10_to_u8, 2, 1>,
            convert_plane<R::u10_to_u16, 2, 2>,
            convert_plane<R::u12_to_u16, 2, 2>,
            convert_plane<R::u8_to_u16_replicate, 1, 2>,
            u8_to_uyvy<R>,
            convert_plane<R::u16_expand_range, 2, 2>,
            fill_plane_u16<R>,
            copy_u32_check_opaque<R>,
            sad_plane<R>};
}

}  // namespace plane_sample
}  // namespace
}  // namespace vyn::convert
