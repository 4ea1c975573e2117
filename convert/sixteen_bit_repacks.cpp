/*
 * Moves 16-bit samples between plane layouts as two-byte copies, so neither host byte order nor
 * pointer alignment matters. The functions share no state. Two of them first offer the picture to
 * as_one_run as a single run when its rows are contiguous, and walk it row by row if that returns
 * false.
 */
#include "convert/sixteen_bit_repacks.h"

#include <cstring>

#include "convert/picture_walk.h"
#include "convert/plane_utilities.h"

namespace vyn::convert {
namespace {

// di and si count words, not bytes; being 64-bit, they can be doubled here without overflowing for
// picture-sized indices.
inline void copy_word(uint8_t* d, int64_t di, const uint8_t* s, int64_t si) { std::memcpy(d + 2 * di, s + 2 * si, 2); }

}  // namespace

void p216_to_p016(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, uint8_t* dy, int32_t dys, uint8_t* dc,
                  int32_t dcs, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    if (ys != 0) copy_plane_u16(y, ys, dy, dys, w, h);
    if (cs == 0) return;
    // Destination row k comes from source row 2k: a height of 5 keeps rows 0 and 2. The offset is
    // widened to 64 bits before it is multiplied by the stride.
    for (int32_t k = 0; k < h / 2; ++k)
        std::memcpy(row_at(dc, dcs, k), c + 2 * int64_t(k) * cs, 2 * size_t(w));
}

void pa16_to_uvya16(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                    uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t *yr = row_at(y, ys, r), *cr = row_at(c, cs, r), *ar = row_at(a, as, r);
        uint8_t* out = row_at(d, ds, r);
        // The bound rounds w down to even. Clearing or setting the low bit of x finds the pair's
        // Cb and Cr words, so pixels 2 and 3 both read chroma words 2 and 3.
        for (int64_t x = 0; x < 2 * int64_t(w / 2); ++x) {
            copy_word(out, 4 * x, cr, x & ~int64_t(1));
            copy_word(out, 4 * x + 1, cr, x | 1);
            copy_word(out, 4 * x + 2, yr, x);
            copy_word(out, 4 * x + 3, ar, x);
        }
    }
}

void uvya16_to_alpha16(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    auto run = [](const uint8_t* src, uint8_t* dst, int32_t n) {
        for (int64_t x = 0; x < n; ++x) copy_word(dst, x, src, 4 * x + 3);
    };
    // One row needs no stride test. Otherwise rows must touch in both planes: a width of 4 needs
    // strides of 32 and 8.
    if (as_one_run(h == 1 || (ss == 8 * int64_t(w) && ds == 2 * int64_t(w)), w, h,
                   [&](int32_t n) { run(s, d, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) run(row_at(s, ss, r), row_at(d, ds, r), w);
}

void pa16_to_ya_uv16(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                     uint8_t* dya, int32_t dyas, uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    // Chroma is copied on its own, so the contiguity test below concerns only the luma, alpha and
    // paired output strides.
    copy_plane_u16(c, cs, dc, dcs, w, h);
    auto run = [](const uint8_t* yr, const uint8_t* ar, uint8_t* out, int32_t n) {
        for (int64_t x = 0; x < n; ++x) {
            copy_word(out, 2 * x, yr, x);
            copy_word(out, 2 * x + 1, ar, x);
        }
    };
    if (as_one_run(h == 1 || (ys == 2 * int64_t(w) && as == 2 * int64_t(w) && dyas == 4 * int64_t(w)), w, h,
                   [&](int32_t n) { run(y, a, dya, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) run(row_at(y, ys, r), row_at(a, as, r), row_at(dya, dyas, r), w);
}

}  // namespace vyn::convert
