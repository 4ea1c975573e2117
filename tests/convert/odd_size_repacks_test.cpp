// The 4:2:0 repacks at every small size, odd widths and heights included, on
// every path: each byte the destination layout holds is written, none past it
// (every plane ends at its last byte, so ASan sees an overrun).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/delivery_repack_kernels.h"
#include "convert/repack_kernels.h"
#include "core/cpu/cpu_features.h"

using namespace vyn::convert;

namespace {

constexpr uint8_t untouched = 0xA5;

// rows x row_bytes at a stride of row_bytes: the last row ends at the buffer's end.
struct plane {
    int32_t rows, row_bytes;
    std::vector<uint8_t> mem;
    plane(int32_t r, int32_t b, uint8_t seed) : rows(r), row_bytes(b), mem(size_t(r) * size_t(b)) {
        for (size_t i = 0; i < mem.size(); ++i) mem[i] = uint8_t(seed + 37 * i + (i >> 3));
    }
    uint8_t* p() { return mem.empty() ? nullptr : mem.data(); }
    uint8_t at(int32_t r, int32_t x) const { return mem[size_t(r) * row_bytes + x]; }
    static plane blank(int32_t r, int32_t b) {
        plane d(r, b, 0);
        std::fill(d.mem.begin(), d.mem.end(), untouched);
        return d;
    }
};

int32_t chroma_row(int32_t r, int32_t h) { return std::min(r / 2, h / 2 - 1); }

struct path {
    const char* name;
    uint32_t mask;
};

std::vector<path> paths() {
    std::vector<path> v{{"portable", 0}};
    const uint32_t have = vyn::cpu::detect();
    if (have & vyn::cpu::sse41) v.push_back({"sse41", vyn::cpu::sse41});
    if (have & vyn::cpu::avx2) v.push_back({"avx2", vyn::cpu::sse41 | vyn::cpu::avx2});
    if (have & vyn::cpu::avx512) v.push_back({"avx512", vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::avx512});
    return v;
}

// Expected byte of destination plane `d` at (r, x), given the sources.
using expect_fn = std::function<int(int d, int32_t r, int32_t x)>;

void check(const std::string& what, std::vector<plane>& dst, const expect_fn& want) {
    for (size_t d = 0; d < dst.size(); ++d)
        for (int32_t r = 0; r < dst[d].rows; ++r)
            for (int32_t x = 0; x < dst[d].row_bytes; ++x) {
                const int w = want(int(d), r, x);
                ASSERT_EQ(int(dst[d].at(r, x)), w < 0 ? int(untouched) : w)
                    << what << " plane " << d << " row " << r << " byte " << x;
            }
}

TEST(OddSizeRepacks, EveryDestinationByteIsWrittenAndNoneBeyond) {
    for (const path& pth : paths()) {
        const repack_kernels rk = make_repack_kernels(pth.mask);
        const delivery_repack_kernels dk = make_delivery_repack_kernels(pth.mask);
        for (int32_t w = 1; w <= 7; ++w)
            for (int32_t h = 1; h <= 3; ++h) {
                char at_text[64];
                std::snprintf(at_text, sizeof at_text, "%s %dx%d", pth.name, int(w), int(h));
                const std::string at = at_text;
                const int32_t h2 = h / 2, n = w / 2;
                {  // I420 to NV12: width / 2 chroma pairs, as I420 holds.
                    plane y(h, w, 1), u(h2, n, 2), v(h2, n, 3);
                    std::vector<plane> d{plane::blank(h, w), plane::blank(h2, w)};
                    rk.i420_to_nv12(y.p(), w, u.p(), n, v.p(), n, d[0].p(), w, d[1].p(), w, w, h);
                    check("i420_to_nv12 " + at, d, [&](int p, int32_t r, int32_t x) {
                        if (p == 0) return int(y.at(r, x));
                        if (x >= 2 * n) return -1;
                        return int(x % 2 ? v.at(r, x / 2) : u.at(r, x / 2));
                    });
                }
                {  // NV12 to P216: every chroma byte widened, rows repeated.
                    plane y(h, w, 4), uv(h2, w, 5);
                    std::vector<plane> d{plane::blank(h, 2 * w), plane::blank(h, 2 * w)};
                    rk.nv12_to_p216(y.p(), w, uv.p(), w, d[0].p(), 2 * w, d[1].p(), 2 * w, w, h);
                    check("nv12_to_p216 " + at, d, [&](int p, int32_t r, int32_t x) {
                        if (p == 0) return x % 2 ? int(y.at(r, x / 2)) : 0;
                        if (h2 == 0) return -1;  // no chroma to read
                        return x % 2 ? int(uv.at(chroma_row(r, h), x / 2)) : 0;
                    });
                }
                {  // P010 to NV12: high bytes, width of them in each chroma row.
                    plane y(h, 2 * w, 6), uv(h2, 2 * w, 7);
                    std::vector<plane> d{plane::blank(h, w), plane::blank(h2, w)};
                    dk.p010_to_nv12(y.p(), 2 * w, uv.p(), 2 * w, d[0].p(), d[1].p(), w, w, h);
                    check("p010_to_nv12 " + at, d, [&](int p, int32_t r, int32_t x) {
                        return int(p == 0 ? y.at(r, 2 * x + 1) : uv.at(r, 2 * x + 1));
                    });
                }
                {  // P010 to P216: words copied, chroma rows repeated.
                    plane y(h, 2 * w, 8), uv(h2, 2 * w, 9);
                    std::vector<plane> d{plane::blank(h, 2 * w), plane::blank(h, 2 * w)};
                    dk.p010_to_p216(y.p(), 2 * w, uv.p(), 2 * w, d[0].p(), 2 * w, d[1].p(), 2 * w, w, h);
                    check("p010_to_p216 " + at, d, [&](int p, int32_t r, int32_t x) {
                        if (p == 0) return int(y.at(r, x));
                        if (h2 == 0) return -1;
                        return int(uv.at(chroma_row(r, h), x));
                    });
                }
            }
    }
}

}  // namespace
