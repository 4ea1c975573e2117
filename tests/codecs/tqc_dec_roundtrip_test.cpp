// Round trips through the encoder: flat pictures come back exactly, natural-looking
// content at quality 90 and above keeps 40 dB of luma PSNR, alpha and 16-bit
// layouts keep their precision, threaded, single-threaded, vector and portable
// decodes give the same bytes, and RGB converted band by band equals RGB converted
// from the whole decoded picture.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/output/rgb_band_output.h"
#include "codecs/tavicor/output/uyvy_to_rgb.h"
#include "core/cpu/cpu_features.h"
#include "support/counting_allocator.h"

// Replacement allocation functions must live at global scope, hence the place before the
// namespaces. The allocation test at the end checks that counting is installed, as a count of 0
// would otherwise prove nothing.
VYN_COUNTING_OPERATOR_NEW()

namespace tq = vyn::tavicor;

namespace {

// The 8-bit kinds keep luma and chroma in one packed plane; the 16-bit kinds have a luma plane
// followed by a plane of Cb, Cr pairs. The kinds with alpha append it as a last plane at the luma
// depth.
enum class src_kind { uyvy, uyva, p216, pa16 };

// The plane pointers in pic point into bytes. Moving a source keeps them valid because the vector
// hands over its storage, but a copy would still point at the original's buffer.
struct source {
    src_kind kind;
    uint32_t width, height;
    std::vector<uint8_t> bytes;
    tqc_picture pic{};
};

// Bytes in a row of whole pixel pairs: width 45 gives 23 * 4 = 92. The same figure serves a 16-bit
// chroma row, where a pair holds two samples of two bytes.
uint32_t pairs_row(uint32_t w) { return (w + 1) / 2 * 4; }

// Smooth gradients, a soft texture, grain and a hard-edged box: samples as
// functions of (x, y) in 0..1, one per component.
double natural(int comp, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::mt19937& rng) {
    const double u = double(x) / w, v = double(y) / h;
    double s = 0.5 + 0.3 * std::sin(3.1 * u + comp) * std::cos(2.3 * v - comp) + 0.03 * std::sin(20 * u * (1 + comp)) * std::sin(17 * v);
    // Inside the box luma jumps to 0.85 and the other components to 0.4, 0.5 and 0.6, giving sharp
    // edges that a smooth picture would lack.
    if (u > 0.3 && u < 0.55 && v > 0.25 && v < 0.7) s = comp == 0 ? 0.85 : 0.3 + 0.1 * comp;
    // The grain is at most 0.005 either way. Each call draws one number, so the picture depends on
    // the order in which make_source asks for its samples.
    s += (double(rng() % 1000) / 1000 - 0.5) * 0.01;
    return std::clamp(s, 0.0, 1.0);
}

// Lays out the planes one after another in a single buffer and fills them sample by sample. Tests
// then find a plane in a decoded copy by its distance from the start of bytes, so decode must use
// the same layout.
source make_source(src_kind kind, uint32_t w, uint32_t h, bool flat, uint32_t seed) {
    std::mt19937 rng(seed);
    source s{kind, w, h, {}, {}};
    const bool deep = kind == src_kind::p216 || kind == src_kind::pa16;
    const bool alpha = kind == src_kind::uyva || kind == src_kind::pa16;
    const uint32_t pr = pairs_row(w);
    auto val = [&](int comp, uint32_t x, uint32_t y) {
        const double f = flat ? (comp == 3 ? 0.75 : 0.2 + 0.25 * comp) : natural(comp, x, y, w, h, rng);
        // 16-bit samples keep 11 significant bits, with a maximum of 2047 << 5 = 65504; 8-bit
        // samples span 16 to 235 in every component. Flat luma of 0.2 becomes 409 << 5 = 13088 or
        // 16 + 43.8, rounded to 60.
        return deep ? uint16_t(std::lround(f * 2047) << 5) : uint16_t(std::lround(16 + f * 219));
    };
    if (!deep) {
        s.bytes.resize(size_t(pr) * h + (alpha ? size_t(w) * h : 0));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; x += 2) {
                // A pair takes four bytes for two pixels, so the pair at even x begins at 2 * x.
                uint8_t* p = s.bytes.data() + size_t(y) * pr + 2 * x;
                p[0] = uint8_t(val(1, x, y));
                p[1] = uint8_t(val(0, x, y));
                p[2] = uint8_t(val(2, x, y));
                // With an odd width this is a sample one pixel past the picture; it fills the
                // second half of the last pair, for which pairs_row made room.
                p[3] = uint8_t(val(0, x + 1, y));
                if (alpha) {
                    uint8_t* a = s.bytes.data() + size_t(pr) * h + size_t(y) * w + x;
                    a[0] = uint8_t(val(3, x, y));
                    // Alpha rows are exactly w bytes, without padding. Writing the second value at
                    // an odd width would hit the next row, or run past the buffer on the last one.
                    if (x + 1 < w) a[1] = uint8_t(val(3, x + 1, y));
                }
            }
        s.pic = {w, h, {s.bytes.data(), alpha ? s.bytes.data() + size_t(pr) * h : nullptr, nullptr, nullptr}, {pr, w, 0, 0}};
    } else {
        const size_t luma = size_t(2) * w * h, chroma = size_t(pr) * h;
        s.bytes.resize(luma + chroma + (alpha ? luma : 0));
        // Stores the low byte first on any host, matching the way measure reads the samples back.
        auto put = [](uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); };
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                put(s.bytes.data() + 2 * (size_t(y) * w + x), val(0, x, y));
                // Chroma is taken at even x only. Cb goes to 2 * x and Cr two bytes later, which
                // fills the four bytes of the pair.
                if (!(x & 1)) {
                    put(s.bytes.data() + luma + size_t(y) * pr + 2 * x, val(1, x, y));
                    put(s.bytes.data() + luma + size_t(y) * pr + 2 * x + 2, val(2, x, y));
                }
                if (alpha) put(s.bytes.data() + luma + chroma + 2 * (size_t(y) * w + x), val(3, x, y));
            }
        s.pic = {w, h, {s.bytes.data(), s.bytes.data() + luma, alpha ? s.bytes.data() + luma + chroma : nullptr, nullptr},
                 {2 * w, pr, 2 * w, 0}};
    }
    return s;
}

// PA16 shares the P216 code, so its alpha is conveyed by the third plane of pic and by the mode
// that the caller passes.
uint32_t input_code(src_kind k) {
    switch (k) {
    case src_kind::uyvy: return tqc_input_uyvy;
    case src_kind::uyva: return tqc_input_uyva;
    default: return tqc_input_p216;
    }
}

std::vector<uint8_t> encode(const source& s, uint32_t mode, int quality, bool new_framing, bool fields = false) {
    std::unique_ptr<tqc_encoder, void (*)(tqc_encoder*)> e(tqc_encoder_create(), tqc_encoder_free);
    // The encoder is set up for the height of one field while pic still describes the full frame:
    // a 96-line source gives an encoder of 48 lines.
    const uint32_t h = fields ? s.height / 2 : s.height;
    EXPECT_TRUE(tqc_encoder_init(e.get(), s.width, h, quality, new_framing, false, input_code(s.kind), mode,
                                 vyn::cpu::features(), nullptr));
    std::vector<uint8_t> out(size_t(s.width) * s.height * 12 + 4096);
    // A result of 0 means that nothing was encoded. The buffer holds 12 bytes per pixel plus 4096,
    // and it is cut to the coded size afterwards so that the decoder sees the true length.
    const uint32_t n = fields ? tqc_encode_two_fields(e.get(), &s.pic, out.data(), out.size())
                              : tqc_encode_progressive(e.get(), &s.pic, out.data(), out.size());
    EXPECT_GT(n, 0u);
    out.resize(n);
    return out;
}

// Decodes into a buffer with the layout of the source, so the two can be compared byte by byte.
// Passing kernels replaces the decoder's own choice of functions, and workers = false keeps it on
// one thread.
std::vector<uint8_t> decode(const source& s, uint32_t mode, const std::vector<uint8_t>& coded, bool workers = true,
                            const tq::tqc_decode_kernels* kernels = nullptr) {
    const bool deep = s.kind == src_kind::p216 || s.kind == src_kind::pa16;
    const bool alpha = s.kind == src_kind::uyva || s.kind == src_kind::pa16;
    // The filler makes a sample that was never written count as a wrong one, unless the source
    // happens to hold 0x55 there.
    std::vector<uint8_t> out(s.bytes.size(), 0x55);
    tq::tqc_decoder d;
    EXPECT_TRUE(tq::tqc_decoder_create(&d, mode, int32_t(s.width), int32_t(s.height), true, kernels, workers));
    int r;
    if (!deep) {
        // Depth 0 asks for packed 8-bit output, so the second plane is null. The alpha offset is
        // worked out only if there is alpha, because plane[1] is otherwise null and no distance
        // can be taken from it.
        r = tq::tqc_decode_picture(&d, coded.data(), coded.size(), out.data(), int32_t(s.pic.stride[0]), nullptr, 0,
                                   alpha ? out.data() + (s.pic.plane[1] - s.bytes.data()) : nullptr, int32_t(s.width), 0);
    } else {
        // Depth 16 splits luma and chroma into two planes, placed at the same distances as in the
        // source. Here alpha is the third plane and its rows take two bytes per pixel.
        r = tq::tqc_decode_picture(&d, coded.data(), coded.size(), out.data(), int32_t(s.pic.stride[0]),
                                   out.data() + (s.pic.plane[1] - s.bytes.data()), int32_t(s.pic.stride[1]),
                                   alpha ? out.data() + (s.pic.plane[2] - s.bytes.data()) : nullptr, int32_t(2 * s.width), 16);
    }
    EXPECT_EQ(tq::tqc_decode_ok, r);
    tq::tqc_decoder_destroy(&d);
    return out;
}

// PSNR per plane: 0 luma, 1 chroma, 2 alpha.
struct psnr {
    double plane[3];
};

psnr measure(const source& s, const std::vector<uint8_t>& out) {
    double se[3] = {}, n[3] = {};
    const bool deep = s.kind == src_kind::p216 || s.kind == src_kind::pa16;
    const bool alpha = s.kind == src_kind::uyva || s.kind == src_kind::pa16;
    const uint32_t pr = pairs_row(s.width);
    // Sums the squared error and counts the samples for each plane, so that planes of different
    // sizes get their own mean.
    auto add = [&](int p, double a, double b) { se[p] += (a - b) * (a - b); n[p] += 1; };
    if (!deep) {
        // In Cb, Y, Cr, Y order the odd bytes are luma and the even ones chroma.
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t i = 0; i < 2 * s.width; ++i) add(i & 1 ? 0 : 1, s.bytes[y * pr + i], out[y * pr + i]);
        if (alpha)
            for (size_t k = size_t(pr) * s.height; k < s.bytes.size(); ++k) add(2, s.bytes[k], out[k]);
    } else {
        auto u16 = [](const std::vector<uint8_t>& v, size_t k) { return double(v[k] | v[k + 1] << 8); };
        const size_t luma = size_t(2) * s.width * s.height, chroma = size_t(pr) * s.height;
        for (size_t k = 0; k < luma; k += 2) add(0, u16(s.bytes, k), u16(out, k));
        for (size_t k = luma; k < luma + chroma; k += 2) add(1, u16(s.bytes, k), u16(out, k));
        if (alpha)
            for (size_t k = luma + chroma; k < s.bytes.size(); k += 2) add(2, u16(s.bytes, k), u16(out, k));
    }
    const double peak = deep ? 65535 : 255;
    psnr r{};
    // A plane without samples reports 0 and an exact match 99, which avoids a division by zero.
    // Otherwise a mean squared error of 1 at 8 bits gives 10 * log10(65025), about 48.1 dB.
    for (int p = 0; p < 3; ++p)
        r.plane[p] = n[p] == 0 ? 0 : se[p] == 0 ? 99 : 10 * std::log10(peak * peak * n[p] / se[p]);
    return r;
}

struct trip {
    const char* name;
    src_kind kind;
    uint32_t mode;
    uint32_t width, height;
    bool new_framing;
};

// The mode goes with the kind: 2 for 4:2:2, 0 for 4:2:0 and 7 with alpha. Together the rows cover
// each of the four source layouts in the new framing, and all but PA16 in the old one.
const trip trips[] = {
    {"UYVY 4:2:2 new", src_kind::uyvy, 2, 96, 64, true},
    {"UYVY 4:2:2 old, partial macroblocks", src_kind::uyvy, 2, 90, 70, false},
    {"UYVY 4:2:0 new, partial macroblocks", src_kind::uyvy, 0, 70, 44, true},
    {"UYVY 4:2:0 old", src_kind::uyvy, 0, 64, 48, false},
    {"UYVA 4:2:2 alpha new", src_kind::uyva, 7, 80, 50, true},
    {"UYVA 4:2:2 alpha old", src_kind::uyva, 7, 64, 34, false},
    {"P216 4:2:2 new", src_kind::p216, 2, 80, 40, true},
    {"P216 4:2:2 old", src_kind::p216, 2, 48, 32, false},
    {"PA16 alpha new", src_kind::pa16, 7, 64, 36, true},
};

}  // namespace

// The encoder pads alpha and 16-bit edge macroblocks with mid-grey, so those
// sizes keep the picture's edges on block boundaries to stay flat.
TEST(TqcDecRoundTrip, FlatPicturesComeBackExactly) {
    for (const trip& t : trips)
        for (int quality : {90, 95, 99}) {
            // The seed has no effect on a flat source, whose samples never draw a random number.
            const source s = make_source(t.kind, t.width, t.height, true, 1);
            const auto out = decode(s, t.mode, encode(s, t.mode, quality, t.new_framing));
            // Finding the first difference by hand keeps the report to one position. The message
            // reads both buffers at that index, but it is only built on failure, when the index is
            // still inside them.
            size_t first = 0;
            while (first < out.size() && out[first] == s.bytes[first]) ++first;
            ASSERT_EQ(s.bytes.size(), first) << t.name << " quality " << quality << " first difference at " << first
                                             << ": " << int(s.bytes[first]) << " vs " << int(out[first]);
        }
}

TEST(TqcDecRoundTrip, NaturalContentKeepsItsPrecision) {
    for (const trip& t : trips)
        for (int quality : {90, 95, 99}) {
            const source s = make_source(t.kind, t.width, t.height, false, 2);
            const psnr p = measure(s, decode(s, t.mode, encode(s, t.mode, quality, t.new_framing)));
            // At 8 bits 40 dB allows a mean squared error of about 6.5, and the 34 dB asked of
            // chroma about 26.
            EXPECT_GE(p.plane[0], 40) << t.name << " quality " << quality;
            // Chroma loses more where it is subsampled; it is only checked for sanity.
            EXPECT_GE(p.plane[1], 34) << t.name << " quality " << quality;
            // Without alpha the third figure is 0 for want of samples and would fail the limit.
            if (t.kind == src_kind::uyva || t.kind == src_kind::pa16) {
                EXPECT_GE(p.plane[2], 40) << t.name << " quality " << quality;
            }
        }
}

TEST(TqcDecRoundTrip, TwoFieldsInOneBuffer) {
    const source s = make_source(src_kind::uyvy, 64, 96, false, 3);
    // Each field is coded as 48 lines and both end up in one buffer. The first four bytes are the
    // quality byte and a three-byte offset, low byte first, so an offset of 4 would point straight
    // behind the header.
    const auto coded = encode(s, 2, 95, false, true);
    // The header's offset points past the first field's trailer.
    ASSERT_NE(4u, uint32_t(coded[1] | coded[2] << 8 | coded[3] << 16));
    // The decoder is created for all 96 lines, and the comparison covers the whole frame, so both
    // fields have to return to their own lines.
    const psnr p = measure(s, decode(s, 2, coded));
    EXPECT_GE(p.plane[0], 40);
}

TEST(TqcDecRoundTrip, LegacyFirstByteDecodesLikeTheOldFraming) {
    // First byte 0 (legacy, quality 0 + 50) and 50 (old framing, quality 50) decode alike.
    const source s = make_source(src_kind::uyvy, 64, 48, false, 6);
    // The stream is written at quality 90 and only its first byte is changed afterwards. The
    // coefficients stay the same, so any difference between the decodes comes from how that byte
    // is read.
    auto coded = encode(s, 2, 90, false);
    coded[0] = 50;
    const auto old_framing = decode(s, 2, coded);
    coded[0] = 0;
    EXPECT_EQ(old_framing, decode(s, 2, coded));
    // A quality the stream was not written at changes the picture, so the quality byte was read.
    coded[0] = 90;
    EXPECT_NE(old_framing, decode(s, 2, coded));
}

TEST(TqcDecRoundTrip, ThreadedVectorAndPortableDecodesAgree) {
    // 1936 x 1088 runs on the four workers; 1928 wide (not a multiple of 16) does not.
    tq::tqc_decode_kernels portable;
    // Feature mask 0 selects the portable functions, which the third decode of each case uses in
    // place of the detected ones.
    tq::tqc_fill_decode_kernels(portable, 0);
    for (const trip& t : {trip{"threaded new", src_kind::uyvy, 2, 1936, 1088, true},
                          trip{"threaded old", src_kind::uyva, 7, 1936, 1088, false},
                          trip{"narrow right column old", src_kind::p216, 2, 1928, 64, false}}) {
        const source s = make_source(t.kind, t.width, t.height, false, 4);
        const auto coded = encode(s, t.mode, 97, t.new_framing);
        // The flag only permits workers. At 1928 x 64 this decode runs on one thread as well, and
        // that case then compares the vector functions with the portable ones.
        const auto threaded = decode(s, t.mode, coded, true);
        EXPECT_EQ(threaded, decode(s, t.mode, coded, false)) << t.name;
        EXPECT_EQ(threaded, decode(s, t.mode, coded, false, &portable)) << t.name;
        // Equality alone would hold if all three decodes were wrong in the same way, so one of
        // them is also measured against the source.
        EXPECT_GE(measure(s, threaded).plane[0], 40) << t.name;
    }
}

namespace {

// The whole decoded picture (UYVY, then 8-bit alpha) converted in one call.
std::vector<uint8_t> convert_whole(const source& s, const std::vector<uint8_t>& yuv, tq::rgb_layout layout, int space,
                                   int32_t stride) {
    // The filler equals the one used for the band output, so row padding and any pixel that
    // neither path writes compare equal.
    std::vector<uint8_t> rgb(size_t(stride) * s.height, 0x5A);
    const int32_t pr = int32_t(pairs_row(s.width)), w = int32_t(s.width), h = int32_t(s.height);
    // A null pointer selects the functions without alpha in the two layouts that could carry it.
    const uint8_t* alpha = s.kind == src_kind::uyva ? yuv.data() + size_t(pr) * h : nullptr;
    switch (layout) {
    case tq::rgb_layout::bgra:
        if (alpha) tq::uyva_to_bgra(yuv.data(), pr, alpha, w, rgb.data(), stride, w, h, space);
        else EXPECT_EQ(0, tq::uyvy_to_bgra(yuv.data(), pr, rgb.data(), stride, w, h, space));
        break;
    case tq::rgb_layout::rgba:
        if (alpha) tq::uyva_to_rgba(yuv.data(), pr, alpha, w, rgb.data(), stride, w, h, space);
        else EXPECT_EQ(0, tq::uyvy_to_rgba(yuv.data(), pr, rgb.data(), stride, w, h, space));
        break;
    // The x layouts ignore the alpha plane even if the stream has one, so an alpha source goes
    // through the plain conversion here.
    case tq::rgb_layout::bgrx: EXPECT_EQ(0, tq::uyvy_to_bgrx(yuv.data(), pr, rgb.data(), stride, w, h, space)); break;
    case tq::rgb_layout::rgbx: EXPECT_EQ(0, tq::uyvy_to_rgbx(yuv.data(), pr, rgb.data(), stride, w, h, space)); break;
    // The 24-bit function is called without a status check, unlike the four-byte functions without
    // alpha.
    case tq::rgb_layout::rgb24: tq::uyvy_to_rgb24(yuv.data(), pr, rgb.data(), stride, w, h, space); break;
    }
    return rgb;
}

}  // namespace

TEST(TqcDecRoundTrip, BandOutputEqualsTheWholePictureConverted) {
    struct band_case {
        const char* name;
        src_kind kind;
        uint32_t mode, width, height;
        bool new_framing, fields, workers;
        tq::rgb_layout layout;
        int space;
    };
    // The cases combine threads, both framings, partial blocks, odd widths, subsampled chroma and
    // two fields with the output layouts. One alpha stream goes to BGRX on purpose, where the
    // alpha that was decoded must not reach the output.
    const band_case cases[] = {
        {"threaded new BGRA", src_kind::uyvy, 2, 1936, 1088, true, false, true, tq::rgb_layout::bgra, 709},
        {"threaded old alpha RGBA", src_kind::uyva, 7, 1936, 1088, false, false, true, tq::rgb_layout::rgba, 709},
        {"threaded new alpha stream to BGRX, BT.601", src_kind::uyva, 7, 1936, 1088, true, false, true, tq::rgb_layout::bgrx, 601},
        {"old right column RGBX", src_kind::uyvy, 2, 1928, 64, false, false, true, tq::rgb_layout::rgbx, 709},
        {"odd width 24-bit", src_kind::uyvy, 2, 45, 40, true, false, false, tq::rgb_layout::rgb24, 709},
        {"odd width old alpha BGRA", src_kind::uyva, 7, 37, 20, false, false, false, tq::rgb_layout::bgra, 601},
        {"4:2:0 new RGBA", src_kind::uyvy, 0, 70, 44, true, false, false, tq::rgb_layout::rgba, 709},
        {"two fields old BGRA", src_kind::uyvy, 2, 64, 96, false, true, false, tq::rgb_layout::bgra, 709},
    };
    for (const band_case& c : cases) {
        const source s = make_source(c.kind, c.width, c.height, false, 7);
        const auto coded = encode(s, c.mode, 95, c.new_framing, c.fields);
        const int32_t pixel_bytes = c.layout == tq::rgb_layout::rgb24 ? 3 : 4;
        // Twelve spare bytes follow each row, for example 3 * 45 + 12 = 147. They hold the filler
        // in both results, so a conversion that runs over the end of its row is noticed.
        const int32_t stride = pixel_bytes * int32_t(c.width) + 12;
        tq::tqc_decoder d;
        ASSERT_TRUE(tq::tqc_decoder_create(&d, c.mode, int32_t(c.width), int32_t(c.height), true, nullptr, c.workers));
        // Whole, and cut short: a damaged picture is written in full either way.
        for (size_t size : {coded.size(), coded.size() * 3 / 5}) {
            // The second round keeps three fifths of the stream. The decoder under test is the one
            // from the first round, so it also has to cope with a damaged picture after a sound
            // one.
            const std::vector<uint8_t> cut(coded.begin(), coded.begin() + ptrdiff_t(size));
            std::vector<uint8_t> bands(size_t(stride) * c.height, 0x5A);
            const tq::tqc_band_output out =
                tq::rgb_band_output(c.layout, c.kind == src_kind::uyva, c.space, bands.data(), stride);
            // A cut stream may report something other than success, so only refusal is ruled out,
            // since a refused picture would leave nothing to compare.
            EXPECT_NE(tq::tqc_decode_refused, tq::tqc_decode_picture_to(&d, cut.data(), cut.size(), out)) << c.name;
            std::vector<uint8_t> yuv(s.bytes.size(), 0x55);
            const uint8_t* alpha_plane = c.kind == src_kind::uyva ? s.pic.plane[1] : nullptr;
            // The reference comes from a separate decoder on one thread, so neither the bands nor
            // the workers have a part in it.
            tq::tqc_decoder whole;
            ASSERT_TRUE(tq::tqc_decoder_create(&whole, c.mode, int32_t(c.width), int32_t(c.height), true, nullptr, false));
            // The status is left unchecked because the cut round need not succeed. What counts is
            // that the damaged parts come out the same by both routes.
            tq::tqc_decode_picture(&whole, cut.data(), cut.size(), yuv.data(), int32_t(s.pic.stride[0]), nullptr, 0,
                                   alpha_plane ? yuv.data() + (alpha_plane - s.bytes.data()) : nullptr, int32_t(c.width), 0);
            tq::tqc_decoder_destroy(&whole);
            EXPECT_TRUE(convert_whole(s, yuv, c.layout, c.space, stride) == bands) << c.name << ", " << size << " bytes";
        }
        tq::tqc_decoder_destroy(&d);
    }
}

TEST(TqcDecRoundTrip, WorkersOnlyAboveFullHd) {
    // Size alone does not decide: 1922 x 1200 has more pixels than 1920 x 1080, yet 1922 is 120 *
    // 16 + 2 and stays on one thread, while 1936 is 121 * 16 and gets the workers.
    struct { int w, h; bool threaded; } cases[] = {{1920, 1080, false}, {1936, 1088, true}, {1922, 1200, false}};
    for (const auto& c : cases) {
        tq::tqc_decoder d;
        ASSERT_TRUE(tq::tqc_decoder_create(&d, 2, c.w, c.h, true));
        EXPECT_EQ(c.threaded, d.threaded != 0) << c.w << "x" << c.h;
        // Index 3 is the last of the four workers, so this also checks that a decoder without
        // threads holds no worker there.
        EXPECT_EQ(c.threaded, d.workers[3] != nullptr);
        tq::tqc_decoder_destroy(&d);
        tq::tqc_decoder_destroy(&d);  // twice is harmless
    }
}

TEST(TqcDecRoundTrip, NothingAllocatedPerPictureAfterTheFirst) {
    ASSERT_TRUE(vyn::test::counting_installed());
    // The large case goes through the workers and the small one stays on the calling thread, so
    // both ways of decoding are held to the same rule.
    for (const trip& t : {trip{"threaded", src_kind::uyvy, 2, 1936, 1088, true}, trip{"single", src_kind::uyva, 7, 96, 64, false}}) {
        const source s = make_source(t.kind, t.width, t.height, false, 5);
        const auto coded = encode(s, t.mode, 95, t.new_framing);
        std::vector<uint8_t> out(s.bytes.size());
        tq::tqc_decoder d;
        ASSERT_TRUE(tq::tqc_decoder_create(&d, t.mode, int32_t(t.width), int32_t(t.height), true));
        uint8_t* alpha = t.kind == src_kind::uyva ? out.data() + (s.pic.plane[1] - s.bytes.data()) : nullptr;
        auto once = [&] {
            return tq::tqc_decode_picture(&d, coded.data(), coded.size(), out.data(), int32_t(s.pic.stride[0]), nullptr, 0,
                                          alpha, int32_t(t.width), 0);
        };
        std::vector<uint8_t> rgb(size_t(4) * t.width * t.height);
        // The output description is built before counting starts, so whatever it may allocate is
        // not charged to a picture. It refers to rgb, which has to outlive the decodes.
        const tq::tqc_band_output band_output =
            tq::rgb_band_output(tq::rgb_layout::bgra, t.kind == src_kind::uyva, 709, rgb.data(), int32_t(4 * t.width));
        auto once_rgb = [&] { return tq::tqc_decode_picture_to(&d, coded.data(), coded.size(), band_output); };
        // Planes and bands are set up on first use, so both routes must run once before the count.
        // Leaving either warm-up out would charge its one-time allocations to the loop below.
        ASSERT_EQ(tq::tqc_decode_ok, once());  // the workers' threads start here
        ASSERT_EQ(tq::tqc_decode_ok, once_rgb());  // and the bands are made here
        {
            vyn::test::counting_scope scope;
            // The two kinds of output alternate on one decoder, so switching between them must not
            // release and rebuild what the other one uses.
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(tq::tqc_decode_ok, once());
                ASSERT_EQ(tq::tqc_decode_ok, once_rgb());
            }
            // The count is read while the scope is still open and before the decoder is destroyed,
            // so it covers the six decodes of the loop and nothing of the teardown.
            EXPECT_EQ(0, scope.allocations()) << t.name;
        }
        tq::tqc_decoder_destroy(&d);
    }
}
