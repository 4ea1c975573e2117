/*
 * Runs the colour and alpha pair decoder over a scripted inner decoder, so expected bytes follow
 * from pattern(x, y). A packet goes in through prepare, the pair hands it on as a frame of twice
 * the height, and the inner decoder answers with a picture whose top half is colour and whose
 * bottom luma is alpha. process then writes that picture in the layout asked for and announces the
 * next, so it is called until out is empty. The test and the fake share one inner_script by
 * reference: it says which pictures are held or lost, records what the pair passed on, and must
 * outlive the pair.
 */
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x_alpha/codec_h264_hevc_alpha.h"
#include "codecs/tavicor/output/uyvy_rgb_rows.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace C = Processing::VYN::Codecs;
using C::details::video_codec_impl::codec_h264_hevc_alpha;

namespace {

// A stand-in for the inner decoder: it gives double-height pictures of a
// known pattern, can hold pictures back, and can lose frames.
struct inner_script {
    std::vector<C::video_format> seen;  // what the pair handed in
    // With 1, the first prepare announces nothing and the second announces the first picture.
    int hold_back = 0;
    bool deep = false;  // P216 pictures
    // Frames past the end of this list lose nothing, so an empty list means no losses.
    std::vector<bool> loses;  // per frame: no picture comes of it
    // Pictures still owed, oldest first; a lost frame never enters.
    std::deque<C::video_format> pending;
    // Counts the prepare calls, lost frames included, and so serves as the index into loses.
    int frames = 0;
};

// Wraps at 256: x = 30, y = 10 gives 210 + 130 = 340, stored as 84. Neighbours differ by 7 along a
// row and by 13 down a column, so a picture shifted by a byte or a row does not match.
uint8_t pattern(int x, int y) { return uint8_t(x * 7 + y * 13); }

class fake_inner : public C::codec_interface::video {
public:
    explicit fake_inner(inner_script& s) : s_(s) {}
    bool prepare(C::video_format& out, const C::video_format& in, const uint8_t*, int64_t) override {
        s_.seen.push_back(in);
        const int n = s_.frames++;
        // A lost frame still returns true and still announces, since an earlier picture may be
        // waiting.
        if (n >= int(s_.loses.size()) || !s_.loses[size_t(n)]) {
            C::video_format p = in;
            p.fourcc = s_.deep ? C::fourcc::P216 : C::fourcc::UYVY;
            // A value that no test frame uses, so an output that kept it instead of its own
            // frame's aspect would show.
            p.aspect_ratio = 9.0f;  // the inner decoder's own
            s_.pending.push_back(p);
        }
        announce(out);
        return true;
    }
    bool process(C::video_format& out, const C::video_format& d, uint8_t* buffer, int64_t pitch) override {
        if (s_.pending.empty()) return false;
        s_.pending.pop_front();
        const int rows = d.height * (s_.deep ? 2 : 1);  // P216: the CbCr plane's rows follow
        // A row is 2 * width bytes in both formats, as UYVY has two bytes a pixel and each P216
        // plane one 16-bit word a pixel. One loop therefore serves both, and P216 only doubles the
        // rows.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 2 * d.width; ++x) buffer[int64_t(y) * pitch + x] = pattern(x, y);
        announce(out);
        return true;
    }

private:
    void announce(C::video_format& out) {
        // A picture shows only while more than hold_back are pending. The last hold_back pictures
        // of a run thus never come out.
        if (int(s_.pending.size()) > s_.hold_back) out = s_.pending.front();
        else out = C::video_format::empty();
    }
    inner_script& s_;
};

C::video_codec::factory_fn inner_of(inner_script& s) {
    // The script is captured by reference, so a second inner decoder made by the same factory
    // would carry on with the same counts and pictures.
    return [&s](const C::video_format&, const uint8_t*, int64_t, uint64_t, const C::name_value_list&) {
        return std::make_shared<fake_inner>(s);
    };
}

std::vector<uint8_t> packet(uint32_t inner_fourcc) {
    C::compressed_packet_header h;
    h.fourcc = inner_fourcc;
    h.flags = 1;
    h.payload_size = 8;
    // A 44-byte header and 8 payload bytes that stay zero, which the fake never reads.
    std::vector<uint8_t> p(52, 0);
    C::write_compressed_packet_header(h, p.data());
    return p;
}

// n moves both times, so frame 3 has timecode 103 and timestamp 203. The fourcc is A264 even where
// the packet header names HEVC; the inner codec is taken from the header.
C::video_format alpha_frame(int w, int h, int64_t n = 0, float aspect = 1.0f) {
    C::video_format f;
    f.fourcc = C::fourcc::A264;
    f.width = w;
    f.height = h;
    f.timecode = 100 + n;
    f.timestamp = 200 + n;
    f.aspect_ratio = aspect;
    return f;
}

// A pair over a fake giving P216 pictures, after one frame's prepare.
struct deep_pair {
    // Must stay declared before pair: the constructor hands the pair a reference to it, and
    // members are destroyed in reverse order, so the pair goes first.
    inner_script script;
    codec_h264_hevc_alpha pair;
    C::video_format out;
    int w, h;
    deep_pair(int width, int height) : pair(alpha_frame(width, height), 0, inner_of(script)), w(width), h(height) {
        // Setting this after the pair is built is early enough, as the fake reads it at each
        // prepare and process.
        script.deep = true;
    }
    bool prepare() {
        const auto p = packet(C::fourcc::HEVC);
        return pair.prepare(out, alpha_frame(w, h), p.data(), int64_t(p.size()));
    }
};

}  // namespace

TEST(H264HevcAlpha, AcceptsOnlyThePlainAlphaFourccs) {
    C::video_format f = alpha_frame(64, 32);
    EXPECT_FALSE(codec_h264_hevc_alpha(f, 0).unusable);
    f.fourcc = C::fourcc::AEVC;
    EXPECT_FALSE(codec_h264_hevc_alpha(f, 0).unusable);
    for (uint32_t other : {C::marked_fourcc(C::fourcc::A264), C::marked_fourcc(C::fourcc::AEVC), C::fourcc::H264}) {
        f.fourcc = other;
        EXPECT_TRUE(codec_h264_hevc_alpha(f, 0).unusable);
    }
    // The library's factory reaches it for A264.
    const auto p = packet(C::fourcc::H264);
    auto codec = C::make_video_codec(alpha_frame(64, 32), p.data(), int64_t(p.size()), 0);
    // The cast of a null pointer is null, so a factory that made nothing fails here too.
    EXPECT_NE(dynamic_cast<codec_h264_hevc_alpha*>(codec.get()), nullptr);
}

TEST(H264HevcAlpha, InnerStreamIsTheDoubleHeightStreamTheHeaderNames) {
    inner_script s;
    codec_h264_hevc_alpha pair(alpha_frame(1920, 1080), 0, inner_of(s));
    const auto p = packet(C::fourcc::H264);
    C::video_format out;
    ASSERT_TRUE(pair.prepare(out, alpha_frame(1920, 1080), p.data(), int64_t(p.size())));
    ASSERT_EQ(s.seen.size(), 1u);
    // The codec comes from the packet header and the height from the frame, doubled: 1080 becomes
    // 2160.
    EXPECT_EQ(s.seen[0].fourcc, C::fourcc::H264);
    EXPECT_EQ(s.seen[0].width, 1920);
    EXPECT_EQ(s.seen[0].height, 2160);
    // The inner decoder announced UYVY at 2160 rows; the pair must turn that back into the visible
    // picture and add the alpha.
    EXPECT_EQ(out.fourcc, C::fourcc::UYVA);
    EXPECT_EQ(out.width, 1920);
    EXPECT_EQ(out.height, 1080);
    EXPECT_TRUE(out.has_alpha);
}

TEST(H264HevcAlpha, RefusesFramesWithoutAUsableHeader) {
    inner_script s;
    codec_h264_hevc_alpha pair(alpha_frame(64, 32), 0, inner_of(s));
    const auto good = packet(C::fourcc::HEVC);
    C::video_format out;
    // 43 is one byte short of the 44-byte header. The pointer is good in each case, so the size
    // alone causes the refusal.
    for (int64_t size : {int64_t(0), int64_t(7), int64_t(43)})
        EXPECT_FALSE(pair.prepare(out, alpha_frame(64, 32), good.data(), size)) << size;
    EXPECT_FALSE(pair.prepare(out, alpha_frame(64, 32), nullptr, 52));
    // The header itself is well formed here; only the codec it names is refused.
    const auto vp9 = packet(C::fourcc::VP90);
    EXPECT_FALSE(pair.prepare(out, alpha_frame(64, 32), vp9.data(), int64_t(vp9.size())));
    auto lying = good;
    lying[36] = 0xff;  // payload past the end
    EXPECT_FALSE(pair.prepare(out, alpha_frame(64, 32), lying.data(), int64_t(lying.size())));
    // The refusals must come before the inner decoder is called and before an aspect is stored. An
    // aspect kept for a refused frame would wait for a picture that never comes.
    EXPECT_TRUE(s.seen.empty());
    EXPECT_EQ(pair.pending_aspects(), 0u);
    // The refused frames must not spoil the pair for a good one after them.
    EXPECT_TRUE(pair.prepare(out, alpha_frame(64, 32), good.data(), int64_t(good.size())));
}

// Drives the pair over frames whose aspects are given; collects the aspect
// of every output.
std::vector<float> aspects_out(inner_script& s, const std::vector<float>& aspects) {
    codec_h264_hevc_alpha pair(alpha_frame(16, 8), 0, inner_of(s));
    const auto p = packet(C::fourcc::H264);
    std::vector<float> got;
    // 512 bytes, enough for UYVA at pitch 32: 32 * 8 of colour and 16 * 8 of alpha make 384.
    std::vector<uint8_t> buffer(16 * 2 * 8 * 2);
    for (size_t i = 0; i < aspects.size(); ++i) {
        C::video_format out;
        EXPECT_TRUE(pair.prepare(out, alpha_frame(16, 8, int64_t(i), aspects[i]), p.data(), int64_t(p.size())));
        while (!out.is_empty()) {
            got.push_back(out.aspect_ratio);
            C::video_format d = out;
            d.fourcc = C::fourcc::UYVA;
            EXPECT_TRUE(pair.process(out, d, buffer.data(), 32));
        }
    }
    // Aspects of lost frames must be dropped on the way; what may remain is one for each held
    // picture and one more.
    EXPECT_LE(pair.pending_aspects(), size_t(s.hold_back) + 1) << "no stale entries pile up";
    return got;
}

TEST(H264HevcAlpha, EachOutputCarriesItsOwnFramesAspect) {
    inner_script held;
    held.hold_back = 1;
    // The fourth picture is still held when the frames end, so 2.5 does not appear.
    EXPECT_EQ(aspects_out(held, {1.0f, 1.5f, 2.0f, 2.5f}), (std::vector<float>{1.0f, 1.5f, 2.0f}));

    inner_script lossy;  // frame 1 gives no picture
    lossy.loses = {false, true, false, false};
    // The aspect of the lost frame goes with it. Handing aspects out simply in order of arrival
    // would give 1.0, 1.5, 2.0 here.
    EXPECT_EQ(aspects_out(lossy, {1.0f, 1.5f, 2.0f, 2.5f}), (std::vector<float>{1.0f, 2.0f, 2.5f}));

    inner_script both;
    both.hold_back = 1;
    both.loses = {true, false, true, false, false};
    // Frames 1, 3 and 4 give pictures and the last is held, which leaves the aspects of frames 1
    // and 3.
    EXPECT_EQ(aspects_out(both, {1.0f, 1.5f, 2.0f, 2.5f, 3.0f}), (std::vector<float>{1.5f, 2.5f}));
}

TEST(H264HevcAlpha, EightBitDestinations) {
    // The pitch is 96 bytes for rows of 32, so code that took the row length for the pitch would
    // fail.
    const int w = 16, h = 6, s = 3 * w * 2;  // a pitch wider than a row
    // Each layout gets a new script and pair, so no case depends on the one before.
    auto run = [&](uint32_t fourcc, std::vector<uint8_t>& buffer, int64_t pitch) {
        inner_script script;
        codec_h264_hevc_alpha pair(alpha_frame(w, h), 0, inner_of(script));
        const auto p = packet(C::fourcc::H264);
        C::video_format out;
        EXPECT_TRUE(pair.prepare(out, alpha_frame(w, h), p.data(), int64_t(p.size())));
        C::video_format d = out;
        d.fourcc = fourcc;
        return pair.process(out, d, buffer.data(), pitch);
    };
    // UYVA: the colour rows, then the alpha plane at height x pitch with half the pitch.
    std::vector<uint8_t> uyva(size_t(h) * s + size_t(h) * (s / 2), 0xee);
    ASSERT_TRUE(run(C::fourcc::UYVA, uyva, s));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 2 * w; ++x) ASSERT_EQ(uyva[size_t(y * s + x)], pattern(x, y));
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(uyva[size_t(h * s + y * (s / 2) + x)], pattern(2 * x + 1, h + y)) << "alpha is the bottom luma";
    }
    // RGBA: alpha bytes from the bottom luma.
    std::vector<uint8_t> rgba(size_t(h) * 4 * w);
    ASSERT_TRUE(run(C::fourcc::RGBA, rgba, 4 * w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(rgba[size_t(y * 4 * w + 4 * x + 3)], pattern(2 * x + 1, h + y));
    // Deeper layouts are refused for 8-bit pictures.
    std::vector<uint8_t> big(size_t(6 * w * h * 2));
    EXPECT_FALSE(run(C::fourcc::PA16, big, 2 * w));
    EXPECT_FALSE(run(C::fourcc::P216, big, 2 * w));
}

TEST(H264HevcAlpha, OddHeightNv12StaysInsideItsLayout) {
    const int w = 16, h = 5;
    inner_script script;
    codec_h264_hevc_alpha pair(alpha_frame(w, h), 0, inner_of(script));
    const auto p = packet(C::fourcc::H264);
    C::video_format out;
    ASSERT_TRUE(pair.prepare(out, alpha_frame(w, h), p.data(), int64_t(p.size())));
    C::video_format d = out;
    d.fourcc = C::fourcc::NV12;
    // Exactly the layout: height rows of luma and height / 2 rows of CbCr.
    std::vector<uint8_t> nv12(size_t(w * h + w * (h / 2)));
    ASSERT_TRUE(pair.process(out, d, nv12.data(), w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(nv12[size_t(y * w + x)], pattern(2 * x + 1, y)) << x << "," << y;
}

TEST(H264HevcAlpha, DeepPicturesGiveP216AndPa16AndRefuseNv12) {
    const int w = 8, h = 4;
    for (uint32_t fourcc : {C::fourcc::PA16, C::fourcc::P216, C::fourcc::NV12}) {
        deep_pair deep(w, h);
        ASSERT_TRUE(deep.prepare());
        codec_h264_hevc_alpha& pair = deep.pair;
        C::video_format& out = deep.out;
        // The depth of the inner picture decides the announced layout: PA16 here, where 8-bit
        // pictures of the same A264 stream give UYVA.
        EXPECT_EQ(out.fourcc, C::fourcc::PA16);
        C::video_format d = out;
        d.fourcc = fourcc;
        // Room for three planes of 64 bytes. P216 fills two of them, and the third must keep its
        // 0xee.
        std::vector<uint8_t> buffer(size_t(3 * h * 2 * w), 0xee);
        const bool ok = pair.process(out, d, buffer.data(), 2 * w);
        if (fourcc != C::fourcc::PA16 && fourcc != C::fourcc::P216) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        // The inner picture has 2 * h = 8 luma rows and then its CbCr rows. Row 1 of the output
        // thus takes colour luma from row 1, alpha from row 5 and chroma from row 9.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 2 * w; ++x) {
                ASSERT_EQ(buffer[size_t(y * 2 * w + x)], pattern(x, y)) << "colour luma";
                ASSERT_EQ(buffer[size_t((h + y) * 2 * w + x)], pattern(x, 2 * h + y)) << "colour chroma";
                if (fourcc == C::fourcc::PA16)
                    ASSERT_EQ(buffer[size_t((2 * h + y) * 2 * w + x)], pattern(x, h + y)) << "alpha luma";
                else
                    ASSERT_EQ(buffer[size_t((2 * h + y) * 2 * w + x)], 0xee);
            }
    }
}

// 16-bit pictures into the 8-bit layouts: colour and alpha are the high bytes
// of their words, at the destination's pitch (wider than the picture here).
TEST(H264HevcAlpha, DeepPicturesNarrowToUyvyUyvaAndRgb) {
    const int w = 6, h = 3;
    // Expected 8-bit colour (UYVY) and alpha of the fake's pattern: luma rows
    // 0..2h-1, then the CbCr rows from 2h; a word's high byte is its odd byte.
    std::vector<uint8_t> uyvy(size_t(2 * w * h)), alpha(size_t(w * h));
    // b | 1 picks the high byte of the word at pixel b / 2, from the luma row for odd b and the
    // CbCr row for even b. With y = 1, b = 4 gives pattern(5, 7) = 126 and b = 5 gives pattern(5,
    // 1) = 48.
    for (int y = 0; y < h; ++y)
        for (int b = 0; b < 2 * w; ++b) uyvy[size_t(y * 2 * w + b)] = pattern(b | 1, (b & 1) ? y : 2 * h + y);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha[size_t(y * w + x)] = pattern(2 * x + 1, h + y);
    // rgb is null for the layouts whose rows are compared directly with the expected UYVY bytes.
    struct row_case {
        uint32_t fourcc;
        int bytes_per_pixel;
        void (*rgb)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);
    };
    // The X layouts share the row function of their alpha twins, so their fourth byte is expected
    // to hold the alpha as well.
    const row_case cases[] = {
        {C::fourcc::UYVY, 2, nullptr},
        {C::fourcc::UYVA, 2, nullptr},
        {C::fourcc::RGBA, 4, vyn::tavicor::uyva_to_rgba_709_row},
        {C::fourcc::RGBX, 4, vyn::tavicor::uyva_to_rgba_709_row},
        {C::fourcc::BGRA, 4, vyn::tavicor::uyva_to_bgra_709_row},
        {C::fourcc::BGRX, 4, vyn::tavicor::uyva_to_bgra_709_row},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        deep_pair deep(w, h);
        ASSERT_TRUE(deep.prepare());
        codec_h264_hevc_alpha& pair = deep.pair;
        C::video_format& out = deep.out;
        C::video_format d = out;
        d.fourcc = c.fourcc;
        // Eight bytes of padding a row: 32 for the four-byte layouts and 20 for the others. An
        // even pitch keeps pitch / 2 exact for the alpha plane.
        const int pitch = c.bytes_per_pixel * w + 8;
        std::vector<uint8_t> buffer(size_t(2 * h * pitch), 0xee);
        ASSERT_TRUE(pair.process(out, d, buffer.data(), pitch));
        std::vector<uint8_t> expected(size_t(4 * w));
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = buffer.data() + y * pitch;
            if (c.rgb) {
                // The expected colours come from the library's own row functions, fed with bytes
                // narrowed by hand, so this tests the narrowing and the addressing, not the colour
                // arithmetic.
                c.rgb(uyvy.data() + y * 2 * w, alpha.data() + y * w, expected.data(), w);
                EXPECT_EQ(std::vector<uint8_t>(row, row + 4 * w), expected) << "row " << y;
            } else {
                EXPECT_EQ(std::vector<uint8_t>(row, row + 2 * w),
                          std::vector<uint8_t>(uyvy.begin() + y * 2 * w, uyvy.begin() + (y + 1) * 2 * w))
                    << "row " << y;
            }
            EXPECT_EQ(row[c.bytes_per_pixel * w], 0xee) << "the row's padding";
        }
        // The other layouts have no separate alpha plane. For UYVA it starts at 3 * 20 = 60, with
        // rows 10 bytes apart of which 6 are used.
        if (c.fourcc != C::fourcc::UYVA) continue;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(buffer[size_t(h * pitch + y * (pitch / 2) + x)], alpha[size_t(y * w + x)])
                    << "alpha at pitch / 2, " << x << "," << y;
    }
}
