/*
 * Runs the Tavicor compress and decompress ports on small synthetic pictures, both directly and
 * through the codec factory. Both ports work in two steps: prepare takes the input and describes
 * the output, then process delivers it into the caller's buffer and, on success, uses up the
 * pending result. Encoding is steered by the XML text in the input format's metadata, whose parser
 * is tested on its own. Since the codec is lossy, round trips are judged by mean difference per
 * byte and not by equality.
 */
#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "codecs/tavicor/output/uyvy_to_rgb.h"
#include "codecs/tavicor/ports/compress_port.h"
#include "codecs/tavicor/ports/compress_settings.h"
#include "codecs/tavicor/ports/decompress_port.h"
#include "core/cpu/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace C = Processing::VYN::Codecs;
namespace T = Processing::VYN::Codecs::details::video_codec_impl::tavicor;
using namespace C::fourcc;

namespace {

// A smooth UYVY picture (with an alpha plane behind it when asked).
std::vector<uint8_t> uyvy_picture(int w, int h, bool alpha = false) {
    // UYVY takes two bytes per pixel and the alpha plane one more: 48 x 16 with alpha is 1536 +
    // 768 = 2304 bytes.
    std::vector<uint8_t> p(size_t(w) * 2 * h + (alpha ? size_t(w) * h : 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[size_t(y) * w * 2 + size_t(x) * 2];
            px[0] = uint8_t(x % 2 == 0 ? 96 + y : 160 - y);  // U or V
            // The modulo keeps luma within 40 to 199.
            px[1] = uint8_t(40 + (x * 3 + y * 2) % 160);    // Y
            if (alpha) p[size_t(w) * 2 * h + size_t(y) * w + x] = uint8_t(x * 4 + y);
        }
    return p;
}

// Needs n above 0: with no bytes the result would be 0 / 0, a NaN, which fails the less-than
// checks of the callers.
double mean_abs_diff(const uint8_t* a, const uint8_t* b, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += std::abs(int(a[i]) - int(b[i]));
    return s / double(n);
}

// Codes a UYVY picture with engine A, old framing unless asked.
std::vector<uint8_t> encode(const std::vector<uint8_t>& pic, int w, int h, uint32_t fourcc, int quality,
                            int how /*0 progressive, 1 first field, 2 second field*/ = 0, bool new_framing = false) {
    tqc_encoder* e = tqc_encoder_create();
    EXPECT_TRUE(tqc_encoder_init(e, uint32_t(w), uint32_t(h), quality, new_framing, false,
                                 fourcc == TQC7 ? tqc_input_uyva : tqc_input_uyvy,
                                 C::tavicor_digit(fourcc), vyn::cpu::features(), nullptr));
    // Value initialisation leaves the planes and strides that are not set below at zero, so for
    // UYVY no alpha plane is handed over.
    tqc_picture p{};
    p.width = uint32_t(w);
    p.height = uint32_t(h);
    p.plane[0] = pic.data();
    p.stride[0] = uint32_t(w * 2);
    if (fourcc == TQC7) {
        p.plane[1] = pic.data() + size_t(w) * 2 * h;
        p.stride[1] = uint32_t(w);
    }
    std::vector<uint8_t> out(size_t(C::max_compressed_size(w, h, true)));
    // The last argument of the field call tells the second field from the first: how 1 passes
    // false, how 2 passes true.
    uint32_t n = how == 0 ? tqc_encode_progressive(e, &p, out.data(), out.size())
                          : tqc_encode_field(e, &p, out.data(), out.size(), how == 2);
    // The coded bytes live in the vector and not in the encoder, so the encoder can be freed
    // before the vector is cut to the returned length.
    tqc_encoder_free(e);
    out.resize(n);
    return out;
}

C::video_format fmt(uint32_t code, int w, int h, int ff = 0) {
    C::video_format f;
    f.fourcc = code;
    f.width = w;
    f.height = h;
    f.frame_format = ff;
    return f;
}

}  // namespace

TEST(DecompressPort, DecodesThroughTheFactory) {
    const int w = 64, h = 32;
    const auto pic = uyvy_picture(w, h);
    auto bits = encode(pic, w, h, TQC2, 96);
    ASSERT_GT(bits.size(), 8u);
    const C::video_format in = fmt(TQC2, w, h);
    auto codec = C::make_video_codec(in, bits.data(), int64_t(bits.size()), 0);
    ASSERT_TRUE(codec);
    // The cast proves that the factory picked this port and not some other codec that would also
    // take the format.
    ASSERT_NE(dynamic_cast<T::decompress_port*>(codec.get()), nullptr);

    C::video_format out;
    // prepare proposes the destination: UYVY without alpha for TQC2. The tests may copy that
    // proposal and change it before calling process.
    ASSERT_TRUE(codec->prepare(out, in, bits.data(), int64_t(bits.size())));
    EXPECT_EQ(out.fourcc, UYVY);
    EXPECT_FALSE(out.has_alpha);
    EXPECT_EQ(out.width, w);
    std::vector<uint8_t> dst(size_t(w) * 2 * h, 0);
    C::video_format next;
    ASSERT_TRUE(codec->process(next, out, dst.data(), w * 2));
    // An empty next means that no further picture is waiting.
    EXPECT_TRUE(next.is_empty());
    EXPECT_LT(mean_abs_diff(dst.data(), pic.data(), dst.size()), 3.0);
    // Nothing pending: true, empty.
    next.width = 9;
    // next was given a width just before, so the check below shows that process clears it even
    // when it has nothing to deliver. Calling process with nothing pending counts as success here.
    EXPECT_TRUE(codec->process(next, out, dst.data(), w * 2));
    EXPECT_TRUE(next.is_empty());
}

TEST(DecompressPort, AlphaAndRgbDestinations) {
    const int w = 48, h = 16;
    const auto pic = uyvy_picture(w, h, true);
    auto bits = encode(pic, w, h, TQC7, 96);
    T::decompress_port port(fmt(TQC7, w, h), bits.data(), int64_t(bits.size()));
    ASSERT_EQ(port.unusable, 0);
    C::video_format out, next;
    ASSERT_TRUE(port.prepare(out, fmt(TQC7, w, h), bits.data(), int64_t(bits.size())));
    EXPECT_EQ(out.fourcc, UYVA);
    EXPECT_TRUE(out.has_alpha);
    std::vector<uint8_t> uyva(size_t(w) * 3 * h);
    // One pointer and one stride cover both planes: alpha starts right after the h colour rows, at
    // byte 48 * 2 * 16 = 1536, with 48 bytes per row.
    ASSERT_TRUE(port.process(next, out, uyva.data(), w * 2));
    EXPECT_LT(mean_abs_diff(uyva.data() + size_t(w) * 2 * h, pic.data() + size_t(w) * 2 * h, size_t(w) * h), 3.0);

    // BGRA equals the output kernel applied to the UYVA decode.
    std::vector<uint8_t> want(size_t(w) * 4 * h), got(size_t(w) * 4 * h);
    vyn::tavicor::uyva_to_bgra(uyva.data(), w * 2, uyva.data() + size_t(w) * 2 * h, w, want.data(), w * 4, w, h, 709);
    // The destination differs from the proposal in its FourCC alone, which makes the port convert
    // while delivering. The reference is computed from the earlier UYVA decode, so exact equality
    // can be asked for in spite of the lossy codec.
    C::video_format dest = out;
    dest.fourcc = BGRA;
    // The earlier process call used up the input, so it has to be prepared again.
    ASSERT_TRUE(port.prepare(out, fmt(TQC7, w, h), bits.data(), int64_t(bits.size())));
    ASSERT_TRUE(port.process(next, dest, got.data(), w * 4));
    EXPECT_EQ(got, want);
}

TEST(DecompressPort, Refusals) {
    const int w = 32, h = 16;
    const auto pic = uyvy_picture(w, h);
    auto bits = encode(pic, w, h, TQC2, 90);
    // TQC3 and a negative size are not taken.
    EXPECT_EQ(T::decompress_port(fmt(TQC3, w, h), bits.data(), 10).unusable, 1);
    // The constructor cannot return a failure, so it reports one through unusable, which has to be
    // looked at before the port is used.
    EXPECT_EQ(T::decompress_port(fmt(TQC2, w, h), bits.data(), -1).unusable, 1);
    T::decompress_port port(fmt(TQC2, w, h), bits.data(), int64_t(bits.size()));
    C::video_format out, next;
    EXPECT_FALSE(port.prepare(out, fmt(TQC3, w, h), bits.data(), int64_t(bits.size())));
    // A refused prepare leaves an empty output format, not a half-filled one.
    EXPECT_TRUE(out.is_empty());
    // Nothing pending after a refused prepare.
    EXPECT_TRUE(port.process(next, fmt(UYVY, w, h), nullptr, 0));

    // The buffer has room for four bytes per pixel and is filled with 0xee, so a stray write in a
    // wider format would show up as a changed byte and not as an overrun.
    std::vector<uint8_t> dst(size_t(w) * 4 * h, 0xee);
    ASSERT_TRUE(port.prepare(out, fmt(TQC2, w, h), bits.data(), int64_t(bits.size())));
    // Another size, or an unknown destination FourCC: false, nothing written.
    for (C::video_format d : {fmt(UYVY, w, h + 2), fmt(UYVY, w - 2, h), fmt(UYVY, w, h, 3), fmt(NV12, w, h),
                              fmt(I420, w, h), fmt(TQC2, w, h)}) {
        // Size and frame format have to match the prepared input as well as the FourCC being a
        // possible destination; the third case differs from the input in its frame format of 3
        // alone.
        EXPECT_FALSE(port.process(next, d, dst.data(), w * 4)) << std::hex << d.fourcc;
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xee; }));
    }
    // A pitch shorter than a row.
    EXPECT_FALSE(port.process(next, fmt(UYVY, w, h), dst.data(), w * 2 - 2));
    // The input is still pending: a fitting destination takes it.
    EXPECT_TRUE(port.process(next, fmt(UYVY, w, h), dst.data(), w * 2));
    // An empty picture has nothing to deliver.
    EXPECT_FALSE(port.prepare(out, fmt(TQC2, w, h), bits.data(), 0));
    // A null pointer is refused even though the size given with it is positive.
    EXPECT_FALSE(port.prepare(out, fmt(TQC2, w, h), nullptr, 10));
    // Absurd sizes are refused before anything is created.
    EXPECT_FALSE(port.prepare(out, fmt(TQC2, 20000, 16), bits.data(), int64_t(bits.size())));
    // A width of zero is refused just like one that is too large.
    EXPECT_FALSE(port.prepare(out, fmt(TQC2, 0, 16), bits.data(), int64_t(bits.size())));
}

// A single second field decodes like a first field, and the caller's input
// stays as it was.
TEST(DecompressPort, SecondFieldLeavesTheInputAlone) {
    // The height is that of one field, so 8 lines belong to a 16-line frame.
    const int w = 32, fh = 8;
    const auto pic = uyvy_picture(w, fh);
    auto bits = encode(pic, w, fh, TQC2, 96, 1);
    ASSERT_GT(bits.size(), 4u);
    bits[1] = 0x10;  // a second-field offset other than 4, as in a split frame
    // This copy is taken after the byte above was changed, so the later comparison covers exactly
    // the bytes that the ports were given.
    const auto before = bits;
    std::vector<uint8_t> first(size_t(w) * 2 * fh), second(size_t(w) * 2 * fh);
    C::video_format out, next;
    {
        T::decompress_port port(fmt(TQC2, w, fh, 1), bits.data(), int64_t(bits.size()));
        ASSERT_TRUE(port.prepare(out, fmt(TQC2, w, fh, 1), bits.data(), int64_t(bits.size())));
        ASSERT_TRUE(port.process(next, out, first.data(), w * 2));
    }
    {
        // A second port is built so that nothing left over from decoding the first field can
        // influence this result.
        T::decompress_port port(fmt(TQC2, w, fh, 2), bits.data(), int64_t(bits.size()));
        ASSERT_TRUE(port.prepare(out, fmt(TQC2, w, fh, 2), bits.data(), int64_t(bits.size())));
        ASSERT_TRUE(port.process(next, out, second.data(), w * 2));
    }
    EXPECT_EQ(bits, before);
    // Both runs read the same bits and differ in frame format 1 or 2 alone, so the field's
    // position must not alter the decoded pixels.
    EXPECT_EQ(first, second);
    EXPECT_LT(mean_abs_diff(first.data(), pic.data(), first.size()), 3.0);
}

TEST(DecompressPort, GarbageNeverCrashes) {
    // The fixed seed makes the sequence repeatable, so a failing round can be reproduced.
    std::mt19937 rng(3);
    const int w = 32, h = 16;
    std::vector<uint8_t> dst(size_t(w) * 3 * h);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 1 to 200 bytes. At least one byte is needed, because the first one may
        // be overwritten below.
        std::vector<uint8_t> junk(1 + rng() % 200);
        for (auto& b : junk) b = uint8_t(rng());
        if (i % 3 == 0) junk[0] = uint8_t(150 + rng() % 50);  // new framing
        // The frame format runs through 0 to 3, which covers progressive, single-field and
        // interleaved decoding.
        const int ff = int(rng() % 4);
        T::decompress_port port(fmt(TQC7, w, h, ff), junk.data(), int64_t(junk.size()));
        C::video_format out, next;
        // Junk may be refused here or get as far as process. Either is fine, and the result of
        // process is not checked: the test passes if the calls return.
        if (!port.prepare(out, fmt(TQC7, w, h, ff), junk.data(), int64_t(junk.size()))) continue;
        C::video_format d = out;
        d.fourcc = UYVA;
        port.process(next, d, dst.data(), w * 2);
    }
}

// Separates text that does not parse from text that parses but asks for nothing useful. In the
// second case the caller gets a result with FourCC 0, as for H264, so a successful parse alone
// does not mean that Tavicor was requested.
TEST(CompressSettings, Parsing) {
    struct Case {
        const char* text;
        bool parses;
        uint32_t fourcc;
        bool automatic;
        int quality;
        int version;
    };
    // A quality from 50 to 99 is kept, while 49, 100, an empty element and words give -1, which
    // leaves the choice to the encoder. TQC without a digit sets the automatic flag and keeps
    // FourCC 0. The value of FourCC may be in lower case, but element names may not differ in
    // case.
    const Case cases[] = {
        {"<compress><FourCC>tqc2</FourCC></compress>", true, TQC2, false, -1, 0},
        {"<compress><FourCC>TQC</FourCC><Q>auto</Q></compress>", true, 0, true, -1, 0},
        {"<compress><FourCC>TQC7</FourCC><Q>au</Q><version>1</version></compress>", true, TQC7, false, -1, 1},
        {"<compress><FourCC>TQC0</FourCC><Q>75</Q></compress>", true, TQC0, false, 75, 0},
        {"<compress><FourCC>TQC0</FourCC><Q>50</Q></compress>", true, TQC0, false, 50, 0},
        {"<compress><FourCC>TQC0</FourCC><Q>49</Q></compress>", true, TQC0, false, -1, 0},
        {"<compress><FourCC>TQC0</FourCC><Q>100</Q></compress>", true, TQC0, false, -1, 0},
        {"<compress><FourCC>TQC0</FourCC><Q></Q></compress>", true, TQC0, false, -1, 0},
        {"<compress><FourCC>TQC3</FourCC></compress>", true, TQC3, false, -1, 0},
        {"<compress><FourCC>H264</FourCC></compress>", true, 0, false, -1, 0},
        {"<compress FourCC=\"TQC2\"/>", true, 0, false, -1, 0},  // attributes are not read
        {"<compress><fourcc>TQC2</fourcc></compress>", true, 0, false, -1, 0},  // names match exactly
        {"<other/>", false, 0, false, -1, 0},
        {"<COMPRESS><FourCC>TQC2</FourCC></COMPRESS>", false, 0, false, -1, 0},  // the element name is exact
        {"<other>compress</other>", false, 0, false, -1, 0},  // the word alone is no element
        {"not xml", false, 0, false, -1, 0},
        {"<compress><FourCC>TQC2</FourCC>", false, 0, false, -1, 0},
    };
    for (const Case& c : cases) {
        const auto s = T::parse_compress_settings(c.text);
        // This has to be an ASSERT: if a text parsed against expectation, comparing its fields
        // would only add noise, and the next line skips those that rightly failed.
        ASSERT_EQ(bool(s), c.parses) << c.text;
        if (!s) continue;
        EXPECT_EQ(s->fourcc, c.fourcc) << c.text;
        EXPECT_EQ(s->automatic_fourcc, c.automatic) << c.text;
        EXPECT_EQ(s->quality, c.quality) << c.text;
        EXPECT_EQ(s->version, c.version) << c.text;
    }
    EXPECT_FALSE(T::parse_compress_settings(nullptr));
}

namespace {

// Result of one prepare and process pass. When ok is false, bits stays empty.
struct compressed {
    bool ok = false;
    C::video_format out;
    std::vector<uint8_t> bits;
};

// The input as an encoder's caller hands it over: with the bytes it has.
C::video_format sized(C::video_format in, const std::vector<uint8_t>& pic) {
    in.data_size = uint32_t(pic.size());
    return in;
}

compressed compress(T::compress_port& port, const C::video_format& in, const std::vector<uint8_t>& pic) {
    compressed r;
    // The stride of two bytes per pixel fits UYVY and the colour plane of UYVA; other layouts must
    // call prepare with a stride of their own.
    r.ok = port.prepare(r.out, sized(in, pic), pic.data(), in.width * 2);
    if (!r.ok) return r;
    // The coded length is known once prepare has returned, so the destination is sized from
    // data_size between the two steps.
    r.bits.resize(r.out.data_size);
    C::video_format next;
    EXPECT_TRUE(port.process(next, r.out, r.bits.data(), int64_t(r.bits.size())));
    return r;
}

C::video_format with_meta(C::video_format f, const char* meta, bool alpha = false) {
    // The format holds a pointer to the text, so the string must outlive the format and the copies
    // made from it. The literals used by the tests do.
    f.metadata = meta;
    f.has_alpha = alpha;
    return f;
}

}  // namespace

TEST(CompressPort, TqcChildEncodesTqc2WithAutomaticQuality) {
    const int w = 64, h = 32;
    const auto pic = uyvy_picture(w, h);
    const auto in = with_meta(fmt(UYVY, w, h), "<compress><FourCC>tqc2</FourCC></compress>");
    // Encoding has to be asked for by flag. No input bytes are needed to build the port, as the
    // picture arrives with prepare.
    auto codec = C::make_video_codec(in, nullptr, 0, C::codec_encoding_wanted);
    ASSERT_TRUE(codec);
    auto* port = dynamic_cast<T::compress_port*>(codec.get());
    ASSERT_NE(port, nullptr);
    compressed r = compress(*port, in, pic);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out.fourcc, TQC2);
    EXPECT_FALSE(r.out.has_alpha);
    // The request text must not travel on with the compressed frame.
    EXPECT_EQ(r.out.metadata, nullptr);
    EXPECT_EQ(r.bits[0], 96);  // start quality, old framing
    EXPECT_GT(port->engine()->rate.target, 0);  // a target size was set

    // The picture decodes back.
    T::decompress_port d(fmt(TQC2, w, h), r.bits.data(), int64_t(r.bits.size()));
    C::video_format out, next;
    ASSERT_TRUE(d.prepare(out, fmt(TQC2, w, h), r.bits.data(), int64_t(r.bits.size())));
    std::vector<uint8_t> back(pic.size());
    // The decoder gets just the coded bits and a plain format, so the match shows that the stream
    // stands on its own.
    ASSERT_TRUE(d.process(next, out, back.data(), w * 2));
    EXPECT_LT(mean_abs_diff(back.data(), pic.data(), back.size()), 3.0);

    // process copies once and checks its destination.
    ASSERT_TRUE(port->prepare(r.out, sized(in, pic), pic.data(), w * 2));
    r.bits.resize(r.out.data_size);
    // One byte less than the coded size is enough for a refusal.
    std::vector<uint8_t> small(r.out.data_size - 1);
    EXPECT_FALSE(port->process(next, r.out, small.data(), int64_t(small.size())));
    C::video_format wrong = r.out;
    wrong.width = w - 2;
    EXPECT_FALSE(port->process(next, wrong, r.bits.data(), int64_t(r.bits.size())));
    // This succeeds because the two refusals before it left the coded picture pending.
    EXPECT_TRUE(port->process(next, r.out, r.bits.data(), int64_t(r.bits.size())));
    // The picture is used up now, and unlike the decompress port, this one reports failure when
    // there is nothing to deliver.
    EXPECT_FALSE(port->process(next, r.out, r.bits.data(), int64_t(r.bits.size())));
}

TEST(CompressPort, AutomaticFourccChoice) {
    struct Case {
        int w, h, ff;
        bool alpha;
        uint32_t want;
    };
    const Case cases[] = {
        {3840, 2160, 0, false, TQC0}, {1920, 1080, 0, false, TQC2},
        {3840, 1080, 1, false, TQC0},  // a field of 3840 x 1080 is a 3840 x 2160 frame
        {1920, 1080, 0, true, TQC7},
    };
    for (const Case& c : cases) {
        const auto pic = uyvy_picture(c.w, c.h, c.alpha);
        // The text names no digit, so the port chooses from the format: alpha leads to TQC7, and
        // otherwise the size decides between TQC0 and TQC2, with a field counted at its full frame
        // height.
        const auto in = with_meta(fmt(c.alpha ? UYVA : UYVY, c.w, c.h, c.ff),
                                  "<compress><FourCC>TQC</FourCC></compress>", c.alpha);
        T::compress_port port(in);
        ASSERT_EQ(port.unusable, 0);
        compressed r = compress(port, in, pic);
        ASSERT_TRUE(r.ok) << c.w << "x" << c.h;
        EXPECT_EQ(r.out.fourcc, c.want) << c.w << "x" << c.h;
    }
}

// Q 50 and TQC3 neither crash nor give a black picture.
TEST(CompressPort, QualityFiftyAndTqc3) {
    const int w = 64, h = 32;
    const auto pic = uyvy_picture(w, h);
    const auto in = with_meta(fmt(UYVY, w, h), "<compress><FourCC>TQC2</FourCC><Q>50</Q></compress>");
    T::compress_port port(in);
    compressed r = compress(port, in, pic);
    ASSERT_TRUE(r.ok);
    // A quality of 50 is taken, yet the first byte of the stream is at least 51, so the coded
    // value is not simply the requested number.
    EXPECT_GE(r.bits[0], 51);
    T::decompress_port d(fmt(TQC2, w, h), r.bits.data(), int64_t(r.bits.size()));
    C::video_format out, next;
    ASSERT_TRUE(d.prepare(out, fmt(TQC2, w, h), r.bits.data(), int64_t(r.bits.size())));
    std::vector<uint8_t> back(pic.size());
    ASSERT_TRUE(d.process(next, out, back.data(), w * 2));
    // The bound is wider than the 3.0 used elsewhere, because the low quality costs more detail.
    EXPECT_LT(mean_abs_diff(back.data(), pic.data(), back.size()), 12.0);

    for (int q : {49, 100}) {
        // The text is kept in a named string because the format below points into it; a temporary
        // would be gone before prepare reads it.
        const std::string meta = "<compress><FourCC>TQC2</FourCC><Q>" + std::to_string(q) + "</Q></compress>";
        const auto i2 = with_meta(fmt(UYVY, w, h), meta.c_str());
        T::compress_port p2(i2);
        compressed r2 = compress(p2, i2, pic);
        ASSERT_TRUE(r2.ok);
        EXPECT_EQ(r2.bits[0], 96) << q;  // automatic: start quality
    }

    const auto i3 = with_meta(fmt(UYVY, w, h), "<compress><FourCC>TQC3</FourCC></compress>");
    T::compress_port p3(i3);
    C::video_format o3;
    // The parser accepts TQC3, but the port cannot encode it and refuses at prepare, with an empty
    // output format.
    EXPECT_FALSE(p3.prepare(o3, sized(i3, pic), pic.data(), w * 2));
    EXPECT_TRUE(o3.is_empty());
}

TEST(CompressPort, SecondFieldKeepsTheTarget) {
    const int w = 64, h = 16;
    const auto pic = uyvy_picture(w, h);
    const char* meta = "<compress><FourCC>TQC2</FourCC></compress>";
    auto first = with_meta(fmt(UYVY, w, h, 1), meta);
    T::compress_port port(first);
    ASSERT_TRUE(compress(port, first, pic).ok);
    // The target is read after the first field, so the comparison at the end shows that the second
    // one did not recompute it.
    const int32_t target = port.engine()->rate.target;
    EXPECT_GT(target, 0);
    auto second = with_meta(fmt(UYVY, w, h, 2), meta);
    second.frame_rate_n = 60000;  // would change the target if it were set
    ASSERT_TRUE(compress(port, second, pic).ok);
    EXPECT_EQ(port.engine()->rate.target, target);
}

TEST(CompressPort, RefusedInputs) {
    const char* meta = "<compress><FourCC>TQC2</FourCC></compress>";
    // FourCCs the port has no conversion for, and metadata that asks for nothing.
    for (uint32_t code : {I420, RGBA, RGBX, NV16, RGB_})
        EXPECT_EQ(T::compress_port(with_meta(fmt(code, 64, 32), meta)).unusable, 1) << std::hex << code;
    // This text parses, but its FourCC comes out as 0, so the port has nothing to encode to.
    EXPECT_EQ(T::compress_port(with_meta(fmt(UYVY, 64, 32), "<compress><FourCC>H264</FourCC></compress>")).unusable, 1);
    EXPECT_EQ(T::compress_port(with_meta(fmt(UYVY, 64, 32), "junk")).unusable, 1);
    // A default format has null metadata, which counts as no request.
    EXPECT_EQ(T::compress_port(fmt(UYVY, 64, 32)).unusable, 1);
    // Without a compress element nothing in the factory takes UYVY.
    EXPECT_FALSE(C::make_video_codec(fmt(UYVY, 64, 32), nullptr, 0, 0));
}

// A peer's uncompressed frame whose metadata asks for compression reached the
// encoder from the receiver's decode path, which read rows at the message
// size as stride: only a holder that asks for encoding builds the encoder.
TEST(CompressPort, OnlyAnEncodingHolderBuildsIt) {
    const int w = 64, h = 32;
    const auto pic = uyvy_picture(w, h);
    auto in = with_meta(fmt(UYVY, w, h), "<compress><FourCC>TQC2</FourCC></compress>");
    in.data_size = uint32_t(pic.size());
    // The flag sets cover the three low bits singly, together and not at all. None of them stands
    // for encoding, so the metadata alone must not bring up the encoder.
    for (uint64_t flags : {0, 1, 2, 4, 7})
        EXPECT_FALSE(C::make_video_codec(in, pic.data(), int64_t(pic.size()), flags)) << flags;
    // Format, bytes and size are the same as in the loop, which leaves the flag as the one
    // difference.
    auto codec = C::make_video_codec(in, pic.data(), int64_t(pic.size()), C::codec_encoding_wanted);
    EXPECT_NE(dynamic_cast<T::compress_port*>(codec.get()), nullptr);
}

// Every plane, at the stride given, lies within the data size given: one
// byte less is refused (the sanitizer build also sees any read past it).
TEST(CompressPort, RowsMustFitTheDataGiven) {
    const int w = 64, h = 32;
    const char* tqc2 = "<compress><FourCC>TQC2</FourCC></compress>";
    const char* tqc7 = "<compress><FourCC>TQC7</FourCC></compress>";
    struct row {
        uint32_t code;
        bool alpha;
        int32_t stride;  // the layout's row and 8 bytes more
        int64_t bytes;   // every plane at that stride
    };
    // Worked sizes at 64 x 32: a UYVY row is 128 + 8 = 136 bytes, and the UYVA alpha plane runs at
    // half that stride, 68. P216 has two planes of 136 x 32 and PA16 a third one for alpha. NV12
    // adds 16 chroma rows at the full stride of 72, YV12 two planes of 16 rows at 36.
    for (const row& r : {row{UYVY, false, 136, 136 * 32}, row{UYVA, true, 136, 136 * 32 + 68 * 32},
                         row{P216, false, 136, 2 * 136 * 32}, row{PA16, true, 136, 3 * 136 * 32},
                         row{BGRA, true, 264, 264 * 32}, row{BGR_, false, 200, 200 * 32},
                         row{NV12, false, 72, 72 * 32 + 72 * 16}, row{YV12, false, 72, 72 * 32 + 2 * 36 * 16}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code);
        // Exactly the bytes the planes take, so that a read past them shows.
        std::vector<uint8_t> data(size_t(r.bytes), 0x80);
        auto in = with_meta(fmt(r.code, w, h), r.alpha ? tqc7 : tqc2, r.alpha);
        T::compress_port port(in);
        ASSERT_EQ(port.unusable, 0);
        C::video_format out;
        // The buffer itself keeps its full size and just the stated size shrinks, so the refusal
        // has to come from the arithmetic. The same port then accepts the correct size, so a
        // refusal does not spoil it.
        in.data_size = uint32_t(r.bytes - 1);
        EXPECT_FALSE(port.prepare(out, in, data.data(), r.stride));
        in.data_size = uint32_t(r.bytes);
        EXPECT_TRUE(port.prepare(out, in, data.data(), r.stride));
    }
}

TEST(Factory, TavicorCandidates) {
    // Repeated 0x60 bytes are enough to build a port; nothing in this test is prepared or decoded.
    std::vector<uint8_t> bytes(64, 0x60);
    // TQC3 and marked or lower-case codes find no Tavicor decoder.
    for (uint32_t code : {TQC3, C::marked_fourcc(TQC2), C::make_fourcc('t', 'q', 'c', '2')})
        EXPECT_FALSE(C::make_video_codec(fmt(code, 64, 32), bytes.data(), 64, 0)) << std::hex << code;
    // A negative size is turned down even though the FourCC is one that is decodable.
    EXPECT_FALSE(C::make_video_codec(fmt(TQC2, 64, 32), bytes.data(), -1, 0));
    for (uint32_t code : {TQC0, TQC2, TQC4, TQC7, TQC9}) {
        auto c = C::make_video_codec(fmt(code, 64, 32), bytes.data(), 64, 1);
        EXPECT_NE(dynamic_cast<T::decompress_port*>(c.get()), nullptr) << std::hex << code;
    }
}

// Interleaved input, and progressive input with version 1, are coded as two
// fields in one buffer and decode back to the whole frame.
TEST(CompressPort, TwoFieldsInOneBuffer) {
    const int w = 64, h = 32;
    const auto pic = uyvy_picture(w, h);
    struct Case {
        int ff;
        const char* meta;
    };
    const Case cases[] = {
        {3, "<compress><FourCC>TQC2</FourCC><Q>95</Q></compress>"},
        {0, "<compress><FourCC>TQC2</FourCC><Q>95</Q><version>1</version></compress>"},
    };
    for (const Case& c : cases) {
        const auto in = with_meta(fmt(UYVY, w, h, c.ff), c.meta);
        T::compress_port port(in);
        compressed r = compress(port, in, pic);
        ASSERT_TRUE(r.ok) << c.ff;
        // The engine works on single fields, so a 32-line frame gives an engine height of 16.
        EXPECT_EQ(port.engine()->height, h / 2);
        // In the second case the decoder is told frame format 0, just as for a frame coded in one
        // piece, so it has to learn from the bits that there are two fields.
        T::decompress_port d(fmt(TQC2, w, h, c.ff), r.bits.data(), int64_t(r.bits.size()));
        C::video_format out, next;
        ASSERT_TRUE(d.prepare(out, fmt(TQC2, w, h, c.ff), r.bits.data(), int64_t(r.bits.size())));
        std::vector<uint8_t> back(pic.size());
        ASSERT_TRUE(d.process(next, out, back.data(), w * 2));
        EXPECT_LT(mean_abs_diff(back.data(), pic.data(), back.size()), 3.0) << c.ff;
    }
}

// A later text that switches a progressive stream between one picture and
// two fields in one buffer rebuilds the engine for the new height.
TEST(CompressPort, VersionChangeRebuildsTheEngine) {
    const int w = 64, h = 32;
    const auto pic = uyvy_picture(w, h);
    const char* one = "<compress><FourCC>TQC2</FourCC><Q>95</Q></compress>";
    const char* two = "<compress><FourCC>TQC2</FourCC><Q>95</Q><version>1</version></compress>";
    struct Case {
        const char* first;
        const char* then;
        int engine_height;
    };
    // Both directions are tried, so the engine height has to go from 32 to 16 and from 16 back to
    // 32.
    const Case cases[] = {{one, two, h / 2}, {two, one, h}};
    for (const Case& c : cases) {
        const auto first = with_meta(fmt(UYVY, w, h), c.first);
        T::compress_port port(first);
        ASSERT_TRUE(compress(port, first, pic).ok);
        // The new text reaches the existing port through the format passed to prepare, not through
        // its constructor, so prepare has to notice the change by itself.
        const auto then = with_meta(fmt(UYVY, w, h), c.then);
        compressed r = compress(port, then, pic);
        ASSERT_TRUE(r.ok) << c.then;
        // An engine kept from the first picture would still have the old height here and would
        // code the wrong number of lines.
        EXPECT_EQ(port.engine()->height, c.engine_height) << c.then;
        T::decompress_port d(fmt(TQC2, w, h), r.bits.data(), int64_t(r.bits.size()));
        C::video_format out, next;
        ASSERT_TRUE(d.prepare(out, fmt(TQC2, w, h), r.bits.data(), int64_t(r.bits.size())));
        std::vector<uint8_t> back(pic.size());
        ASSERT_TRUE(d.process(next, out, back.data(), w * 2));
        EXPECT_LT(mean_abs_diff(back.data(), pic.data(), back.size()), 3.0) << c.then;
    }
}
