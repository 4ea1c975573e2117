// What each receiver gets of a frame, by the versions, sdk, flags and
// streams it announced, read by raw receivers on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codecs/framework/fourcc.h"
#include "core/protocol/metadata_message.h"
#include "core/protocol/typed_headers.h"
#include "support/sender_server_fixture.h"

using namespace std::chrono_literals;
using vyn::reference::buffer_pack;
using vyn::reference::stream_buffer;
using vyn::reference::send::server;
using vyn::test::raw_message;
using vyn::test::raw_receiver;
namespace fourcc = Processing::VYN::Codecs::fourcc;
namespace P = vyn::protocol;

namespace {

using msg_ptr = vyn::test::message_ptr;

// Sends hand-built packs to receivers that announced different versions, sdks and streams, then
// checks which message, if any, reached each one and how its header was changed. video builds the
// messages, join sets up a receiver, and deliver sends a pack followed by an end marker, so that a
// receiver that was given nothing is recognised without waiting for a timeout. Keyframe state is
// kept per receiver between packs, so the order of deliveries matters.
enum flags : unsigned {
    f_compressed = 1 << 1,
    f_keyframe = 1 << 2,
    f_hdr = 1 << 3,
    f_skip = 1 << 4,
    f_short_dc = 1 << 5,
    f_high_bit = 1 << 6,
};

// A video message of `version` with a 1000-byte payload whose first byte
// tells the messages apart.
msg_ptr video(std::uint32_t code, unsigned f, std::uint8_t tag, int version = 7, int stream = 1,
              const char* text = "<m/>") {
    // Headers below version 3 are built without metadata here. The text is chosen before the size
    // is computed, because the typed size depends on its length.
    const std::string_view meta = version >= 3 ? text : "";
    const std::uint32_t typed = P::video_typed_size(version, meta.size());
    msg_ptr m(stream_buffer::make(0, std::uint16_t(version), typed, 1000, 0));
    P::video_header h;
    h.fourcc = code;
    h.width = stream ? 1920 : 640;
    h.height = stream ? 1080 : 360;
    // 25 frames a second differs from the 30000/1001 of the standard placeholder, so the rate
    // shows whether a still took over the replaced frame's rate.
    h.frame_rate_n = 25;
    h.frame_rate_d = 1;
    h.stream = stream;
    h.metadata = meta;
    EXPECT_TRUE(P::write_video_header(h, version, m->type_header(), typed));
    std::uint8_t* p = m->set_payload_size(1000);
    std::memset(p, tag, 1000);
    // Bit i of f sets flag i, for flags 1 to 6: f_keyframe | f_hdr is 4 + 8 = 12 and sets flags 2
    // and 3. A new value in the enum needs this bound raised.
    for (unsigned i = 1; i < 7; ++i) *m->flag(i) = (f >> i) & 1;
    *m->time_field() = {1, 25};
    return m;
}

struct receiver_case {
    const char* name;
    std::string version;  // vyn_version attributes
    std::string streams;  // vyn_enabled_streams attributes
};

class selection : public vyn::test::sender_server_fixture {
protected:
    void SetUp() override { start(); }

    // A receiver whose announcements the server has applied.
    std::unique_ptr<raw_receiver> join(const receiver_case& c) {
        // An empty version stays empty rather than becoming a tag without attributes, so that
        // receiver announces no version at all.
        return sender_server_fixture::join(c.version.empty() ? "" : "<vyn_version " + c.version + "/>", c.streams);
    }

    // The video message each receiver got from one pack (nothing: type 9).
    std::vector<raw_message> deliver(const buffer_pack& pack, std::vector<std::unique_ptr<raw_receiver>>& rs) {
        s->send(pack);
        // The number grows with each call, so a marker left over from an earlier pack cannot end
        // this one.
        const std::string end = "<end n=\"" + std::to_string(++marker_) + "\"/>";
        // Goes out after the pack on the same connections, so whatever a receiver was given of the
        // pack comes before the marker.
        s->add_connection_metadata(end.c_str(), 0, false, true, true);
        std::vector<raw_message> out;
        for (auto& r : rs) {
            raw_message got;
            // Stands for no video. It differs from the types 0 and 2 tested below, and is
            // overwritten once a video message arrives; with several, the last is kept.
            got.type = 9;
            for (;;) {
                auto m = r->read();
                if (!m) {
                    ADD_FAILURE() << "no end marker";
                    break;
                }
                if (m->type == 2 && m->text() == end) break;
                if (m->type == 0) got = *m;
            }
            out.push_back(got);
        }
        // Connection metadata is also sent to receivers that join later, so the marker is taken
        // out again.
        s->clear_connection_metadata();
        return out;
    }
};

// Enables every stream and both codec options, so that a frame held back from such a receiver is
// held back by its version or sdk.
const std::string on = "video=\"true\" audio=\"true\" text=\"true\" tqc_skip_block=\"true\" tqc_short_dc=\"true\"";

TEST_F(selection, ByVersionsSdkAndFlags) {
    // The order is fixed: the columns of want and the version lookup in the checks both go by
    // index into this list.
    const receiver_case cases[] = {
        {"v2", "video=\"2\" audio=\"5\" text=\"3\"", on},                              // 0
        {"v3", "video=\"3\" audio=\"5\" text=\"3\"", on},                              // 1
        {"v4 old sdk", "video=\"4\" audio=\"5\" text=\"3\" sdk=\"4.1.9.99\"", on},     // 2
        {"v5 old sdk", "video=\"5\" audio=\"5\" text=\"3\" sdk=\"4.1.9.99\"", on},     // 3
        {"v6 sdk 4.2", "video=\"6\" audio=\"5\" text=\"3\" sdk=\"4.2\"", on},          // 4
        {"v7", "video=\"7\" audio=\"5\" text=\"3\" sdk=\"6.3.0.2\"", on},              // 5
        {"v7 no skip", "video=\"7\" audio=\"5\" text=\"3\" sdk=\"6.3.0.2\"",           // 6
         "video=\"true\" audio=\"true\" text=\"true\""},
        {"no version", "", on},                                                        // 7
        {"video off", "video=\"7\" audio=\"5\" text=\"3\"", "video=\"false\""},        // 8
    };
    std::vector<std::unique_ptr<raw_receiver>> rs;
    for (const auto& c : cases) rs.push_back(join(c));

    const std::uint32_t marked = Processing::VYN::Codecs::marked_fourcc(fourcc::H264);
    struct frame_case {
        const char* name;
        msg_ptr m;
        // Per receiver: 0 nothing, 1 the frame, 2 standard placeholder,
        // 3 HDR placeholder, 4 high-bit placeholder.
        int want[9];
    };
    // Reading the rows: H.264 needs video version 5, so receivers 1 and 2 get nothing. Receiver 3
    // has that version but an old sdk and gets a still in place of HEVC. HDR reaches version 6 and
    // up, high bit version 7, and lower ones that could take the codec get a placeholder. Skip
    // blocks are withheld without a substitute from receiver 6, which did not allow them.
    // Receivers 0, 7 and 8 get nothing in any row.
    frame_case frames[] = {
        {"tavicor", video(fourcc::TQC2, f_keyframe, 1), {0, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"legacy v1", video(fourcc::TQC2, f_keyframe, 2, 1), {0, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"h264", video(fourcc::H264, f_compressed | f_keyframe, 3), {0, 0, 0, 1, 1, 1, 1, 0, 0}},
        {"hevc key", video(fourcc::HEVC, f_compressed | f_keyframe, 4), {0, 0, 0, 2, 1, 1, 1, 0, 0}},
        {"hdr", video(fourcc::TQC2, f_keyframe | f_hdr, 5), {0, 3, 3, 3, 1, 1, 1, 0, 0}},
        {"high bit", video(marked, f_compressed | f_keyframe | f_high_bit, 6), {0, 0, 0, 4, 4, 1, 1, 0, 0}},
        {"skip blocks", video(fourcc::TQC2, f_keyframe | f_skip, 7), {0, 1, 1, 1, 1, 1, 0, 0, 0}},
    };
    // Every frame in the table is a keyframe, so a receiver still waiting for one is not passed
    // over for that reason.
    for (auto& f : frames) {
        buffer_pack pack;
        pack.reset(0, false);
        pack.slots[0] = f.m.get();
        auto got = deliver(pack, rs);
        for (std::size_t i = 0; i < rs.size(); ++i) {
            const raw_message& m = got[i];
            SCOPED_TRACE(std::string(f.name) + " to " + cases[i].name);
            const int want = f.want[i];
            if (want == 0) {
                EXPECT_EQ(m.type, 9);
                continue;
            }
            ASSERT_EQ(m.type, 0);
            EXPECT_TRUE(m.scrambled());
            auto h = P::read_video_header(m.typed.data(), std::uint32_t(m.typed.size()), m.version);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->stream, 1);
            if (want == 1) {
                const int v = f.m->version();
                // The version each receiver announced. Columns 0, 7 and 8 expect nothing in every
                // row and never come this far, so the final 7 serves receivers 5 and 6.
                const int r = i == 1 ? 3 : i == 2 ? 4 : i == 3 ? 5 : i == 4 ? 6 : 7;
                // The mask removes the scrambling bit. A version 7 frame reaches receiver 2 as 4,
                // while the version 1 frame stays 1 for all: versions are lowered, never raised.
                EXPECT_EQ(m.version & 0x7fff, std::min(v, r));
                // Lowering the version leaves the typed header at its full length.
                EXPECT_EQ(m.typed.size(), f.m->type_header_size());
                ASSERT_EQ(m.payload.size(), 1000u);
                EXPECT_EQ(m.payload[0], f.m->segment_data(0)[0]);
                // The fourcc is the first four bytes of the typed header, in little-endian order.
                EXPECT_EQ(h->fourcc, vyn::bytes::load_le32(f.m->type_header()));
            } else {
                // A still of the library's own codec, at the replaced frame's rate for HDR and high bit.
                EXPECT_EQ(h->fourcc, fourcc::TQC2);
                EXPECT_EQ(h->width, 1920);
                EXPECT_EQ(h->height, 1080);
                EXPECT_EQ(h->frame_rate_n, want == 2 ? 30000 : 25);
                EXPECT_EQ(h->frame_rate_d, want == 2 ? 1001 : 1);
                EXPECT_EQ(m.typed.size(), 57u);
                // The test frames carry exactly 1000 bytes, so a larger payload cannot be the
                // frame itself.
                EXPECT_GT(m.payload.size(), 1000u);
            }
        }
    }
}

TEST_F(selection, HevcBetweenKeyframesAndPendingKeyframe) {
    auto old_sdk = join({"old", "video=\"5\" audio=\"5\" text=\"3\" sdk=\"4.1.9.99\"", on});
    auto fresh = join({"new", "video=\"7\" audio=\"5\" text=\"3\" sdk=\"4.2\"", on});
    std::vector<std::unique_ptr<raw_receiver>> rs;
    rs.push_back(std::move(old_sdk));
    rs.push_back(std::move(fresh));
    // Both still wait for a keyframe: a pack holding only the non-keyframe form gives nothing.
    auto key = video(fourcc::HEVC, f_compressed | f_keyframe, 1);
    auto delta = video(fourcc::HEVC, f_compressed, 2);
    buffer_pack only_delta;
    only_delta.reset(0, false);
    // Slot 0 carries the keyframe form of a frame and slot 1 the form for use between keyframes.
    only_delta.slots[1] = delta.get();
    auto got = deliver(only_delta, rs);
    EXPECT_EQ(got[0].type, 9);
    EXPECT_EQ(got[1].type, 9);
    buffer_pack both;
    both.reset(0, false);
    both.slots[0] = key.get();
    both.slots[1] = delta.get();
    // The same pack is delivered twice. The first time both receivers still wait for a keyframe
    // and are served from slot 0; that ends the wait, so the second time the choice falls on slot
    // 1.
    got = deliver(both, rs);
    ASSERT_EQ(got[0].type, 0);
    EXPECT_EQ(vyn::bytes::load_le32(got[0].typed.data()), fourcc::TQC2);  // the still
    ASSERT_EQ(got[1].type, 0);
    EXPECT_EQ(got[1].payload[0], 1);  // the keyframe
    got = deliver(both, rs);
    EXPECT_EQ(got[0].type, 9);        // old sdk: nothing between keyframes
    ASSERT_EQ(got[1].type, 0);
    EXPECT_EQ(got[1].payload[0], 2);  // the non-keyframe form
}

TEST_F(selection, ProxyQualityTimestampAndLowering) {
    auto r = join({"proxy", "video=\"7\" audio=\"5\" text=\"3\"", on});
    r->send_text("<vyn_video quality=\"LOW\" quality_timestamp=\"123456789\"/>");
    // Texts on one connection are handled in order, so once this one reaches the owner the quality
    // request before it has been applied.
    r->send_text("<sync n=\"proxy\"/>");
    ASSERT_TRUE(owner.wait_for("metadata", [](auto& e) { return e.text == "<sync n=\"proxy\"/>"; }));
    auto full = video(fourcc::TQC2, f_keyframe, 1, 7, 1);
    auto proxy = video(fourcc::TQC2, f_keyframe, 2, 7, 1);  // stream field rewritten per receiver
    buffer_pack pack;
    pack.reset(0, false);
    pack.slots[0] = full.get();
    // Slot 2 holds the proxy keyframe. Its tag is 2 against 1 for the full frame, so the first
    // payload byte shows which was chosen.
    pack.slots[2] = proxy.get();
    std::vector<std::unique_ptr<raw_receiver>> rs;
    rs.push_back(std::move(r));
    auto got = deliver(pack, rs);
    ASSERT_EQ(got[0].type, 0);
    EXPECT_EQ(got[0].payload[0], 2);
    auto h = P::read_video_header(got[0].typed.data(), std::uint32_t(got[0].typed.size()), got[0].version);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->stream, 0);
    // The timestamp the receiver sent with its quality request comes back in the header of the
    // frame it gets.
    EXPECT_EQ(h->quality_timestamp, 123456789);
    // The shared message itself is untouched.
    EXPECT_EQ(P::video_stream(proxy->type_header()), 1);
    EXPECT_EQ(proxy->version(), 7);
}

TEST_F(selection, MetadataSwitchAndVersion) {
    std::vector<std::unique_ptr<raw_receiver>> rs;
    rs.push_back(join({"all", "text=\"3\"", ""}));
    rs.push_back(join({"text off", "text=\"3\"", "text=\"false\""}));
    rs.push_back(join({"text 0", "text=\"0\"", ""}));
    // app tells an application's text from the library's own. A receiver with text switched off
    // still gets the library's tally echo, but not the application's text.
    struct text_case {
        const char* text;
        bool app;
        bool want[3];
    };
    for (const text_case& t : {text_case{"<vyn_tally_echo on_program=\"true\" on_preview=\"false\"/>", false,
                                         {true, true, false}},
                               text_case{"<app/>", true, {true, false, false}}}) {
        msg_ptr m(P::make_metadata_message(t.text, 0));
        *m->flag(vyn::reference::app_metadata) = t.app;
        // The pack's type is 2, the type metadata messages carry on the wire.
        buffer_pack pack;
        pack.reset(2, false);
        pack.slots[0] = m.get();
        s->send(pack);
        const std::string end = "<end n=\"" + std::to_string(++marker_) + "\"/>";
        s->add_connection_metadata(end.c_str(), 0, false, true, true);
        for (std::size_t i = 0; i < rs.size(); ++i) {
            // This receiver is not sent the end marker either, so silence for 200 ms is the one
            // sign there is.
            if (i == 2) {  // announced metadata version 0: gets nothing at all
                EXPECT_FALSE(rs[i]->read(200ms)) << t.text;
                continue;
            }
            auto first = rs[i]->read();
            ASSERT_TRUE(first);
            // If the text was withheld, the first message is the end marker, so one read settles
            // both outcomes.
            EXPECT_EQ(first->text() == t.text, t.want[i]) << t.text << " to " << i;
            if (first->text() == t.text) {
                // Takes the marker off the connection, or it would be read as the first message of
                // the next case.
                EXPECT_EQ(rs[i]->read()->text(), end);
            }
        }
        s->clear_connection_metadata();
    }
}

}  // namespace
