// A receiver against a stand-in sender on loopback: what it announces on
// every connection, what it hands out, how it survives losses and hostile
// messages.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "core/cpu/cpu_features.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/raw_sender_peer.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference::recv;
using vyn::test::raw_sender_peer;
using clock_type = std::chrono::steady_clock;
namespace C = Processing::VYN::Codecs;

namespace {

// Names are unique per machine: each test process takes its own.
const std::string& own_name() {
    // The static keeps the string alive until the process ends, so the pointer that make_receiver
    // takes from it as a default argument stays valid for as long as a receiver may use it.
    static const std::string name = "conn test " + std::to_string(getpid());
    return name;
}

// An empty url gives a receiver without a sender, which connect() can point at one later. `source`
// is a local and its url points into the caller's string, often a temporary, so neither may be
// needed once the call has returned.
std::unique_ptr<receiver_wrapper> make_receiver(const std::string& url, const char* name = own_name().c_str(),
                                                bool deinterlace = false) {
    wrapper_options o;
    o.deinterlace = deinterlace;
    o.receiver_name = name;
    o.color_format = 0;
    o.color_format_alpha = 0;
    VYNlib_source_t source;
    source.name = "PEER (test)";
    source.url = url.c_str();
    return std::make_unique<receiver_wrapper>(&source, o);
}

// Captures until a frame of `kind` arrives (status and source changes are
// passed over); 0 when none came in time (the default is generous for a
// loaded machine: a frame that comes returns at once).
int capture_kind(receiver_wrapper& r, int kind, VYNlib_video_frame_v2_t* v, VYNlib_audio_frame_v3_t* a,
                 VYNlib_metadata_frame_t* m, int timeout_ms = 10000) {
    const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        // Short waits keep the loop returning to its deadline. The wanted kind is tested before
        // anything is freed, so a match goes to the caller unreleased and the caller must free it.
        const int k = r.capture_v3(v, a, m, 100);
        if (k == kind) return k;
        // A frame of another kind would leak here, as the next capture reuses the same struct.
        // Metadata goes back with delete[], video and audio through the allocators of the receiver
        // that delivered them.
        if (k == 3 && m != nullptr) delete[] m->data;
        if (k == 1 && v != nullptr) r.context().video_allocator.free_video_v2(v);
        if (k == 2 && a != nullptr) r.context().audio_allocator.free_audio_v3(a);
    }
    return 0;
}

// The text is copied before its buffer is freed. An empty result means that no metadata came in
// time, so tests compare with a text that is not empty.
std::string capture_text(receiver_wrapper& r, int timeout_ms = 10000) {
    VYNlib_metadata_frame_t m;
    if (capture_kind(r, 3, nullptr, nullptr, &m, timeout_ms) != 3) return "";
    std::string text(m.data);
    delete[] m.data;
    return text;
}

// Accepts one connection and waits for the receiver's tally text. That text follows the version,
// identity, quality and stream texts, so after a true result those have arrived as well.
bool handshake(raw_sender_peer& peer) {
    return peer.accept() && peer.wait_for([](const auto& all) {
        // rfind with position 0 can match only at the start, which makes it a prefix test: the
        // attribute values do not matter.
        for (const auto& m : all)
            if (m.text().rfind("<vyn_tally ", 0) == 0) return true;
        return false;
    });
}

// Metadata and tally are set before there is a sender, then the whole opening sequence is compared
// by position on two connections in turn. The second pass shows that sending the kept state once
// does not use it up.
TEST(receiver_connection, announces_itself_in_order_on_every_connection) {
    raw_sender_peer peer;
    ASSERT_TRUE(peer.listening());
    // Kept while no receiver is open, applied to the one that opens.
    auto r = make_receiver("");
    const std::string kept = "<app_hello n=\"1\"/>";
    r->add_connection_metadata(kept.c_str());
    // False because nobody is connected to receive the tally, yet the values are kept: they come
    // back as the fifth message below.
    EXPECT_FALSE(r->set_tally(true, false));
    // A named string, because source.url points into it and must still be valid when connect()
    // reads it.
    const std::string url = peer.url();
    VYNlib_source_t source;
    source.name = "PEER (test)";
    source.url = url.c_str();
    r->connect(&source);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(peer.accept()) << round;
        // The kept text is the last of the six, so once it has arrived the five before it can be
        // indexed. The size check below stops the test before an index could run past the end.
        ASSERT_TRUE(peer.wait_for_text(kept)) << round;
        const auto all = peer.received();
        ASSERT_GE(all.size(), 6u);
        for (const auto& m : all) {
            EXPECT_TRUE(m.scrambled);
            EXPECT_EQ(m.type, 2);
            EXPECT_EQ(m.typed.size(), 8u);
        }
        // This peer never sends a version element, so the receiver has nothing to raise the
        // message version with and starts at 1.
        EXPECT_EQ(all[0].version, 1);
        EXPECT_EQ(all[0].text(), "<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\" platform=\"LINUX\"/>");
        EXPECT_EQ(all[1].text().rfind("<vyn_identify name=\"", 0), 0u) << all[1].text();
        // The rest of the name depends on the machine, so only the opening of the element and the
        // receiver's own name in brackets are compared.
        EXPECT_NE(all[1].text().find("(" + own_name() + ")"), std::string::npos) << all[1].text();
        EXPECT_EQ(all[2].text(), "<vyn_video quality=\"high\" quality_timestamp=\"0\"/>");
        EXPECT_EQ(all[3].text(),
                  "<vyn_enabled_streams video=\"true\" audio=\"true\" text=\"true\" tqc_skip_block=\"true\" "
                  "tqc_short_dc=\"true\"/>");
        // These are the values given to set_tally while it still returned false.
        EXPECT_EQ(all[4].text(), "<vyn_tally on_program=\"true\" on_preview=\"false\"/>");
        EXPECT_EQ(all[5].text(), kept);
        EXPECT_EQ(r->status_value("connection-state"), "connected");
        EXPECT_EQ(r->status_value("source-url"), peer.url());
        EXPECT_EQ(r->get_no_connections(), 1);
        // The port seen by the peer is the receiver's local one and must be a multiple of three:
        // 50001 would pass, 50002 would not.
        EXPECT_EQ(peer.remote_port() % 3, 0) << peer.remote_port();
    }
}

// Follows the version number from the sender's element to the header of the next text sent back,
// then checks which application texts are held back.
TEST(receiver_connection, sender_text_version_sets_the_message_version) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url());
    ASSERT_TRUE(handshake(peer));
    ASSERT_TRUE(peer.send_metadata("<vyn_version text=\"5\" video=\"7\" audio=\"5\"/>"));
    // The version element is not delivered; the next text to the sender
    // goes as version min(5, 3).
    ASSERT_TRUE(peer.send_metadata("<after/>"));
    // The version element was sent first, so getting this text as the first delivery shows two
    // things: the element was not handed out, and it was already read when the next line sends.
    EXPECT_EQ(capture_text(*r), "<after/>");
    ASSERT_TRUE(r->send_metadata("<app_text/>", 7, true));
    ASSERT_TRUE(peer.wait_for_text("<app_text/>"));
    for (const auto& m : peer.received())
        if (m.text() == "<app_text/>") {
            EXPECT_EQ(m.version, 3);
            // The first eight bytes of the typed header hold the timecode in little-endian order,
            // here the 7 passed to send_metadata.
            EXPECT_EQ(vyn::bytes::load_le64(m.typed.data()), 7u);
        }
    // Texts the receiver composes itself are not the application's to send.
    EXPECT_TRUE(r->send_metadata("<vyn_enabled_streams video=\"false\"/>", 0, true));
    ASSERT_TRUE(r->send_metadata("<marker/>", 0, true));
    // The marker was sent after the text in question on the same connection. Once it is here, a
    // forwarded text would be here too, so its absence is conclusive. The receiver's own
    // announcement says video="true" and does not match the comparison.
    ASSERT_TRUE(peer.wait_for_text("<marker/>"));
    for (const auto& t : peer.texts()) EXPECT_NE(t, "<vyn_enabled_streams video=\"false\"/>");
}

TEST(receiver_connection, delivers_sender_metadata_byte_exact) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url());
    ASSERT_TRUE(handshake(peer));
    // Holds a two-byte UTF-8 character and two entities, which must come through unexpanded. The
    // space after \xA9 also ends the hex escape.
    const std::string text = "<app data=\"\xC3\xA9 &amp; &lt;\">x</app>";
    ASSERT_TRUE(peer.send_metadata(text, 1234, 1));
    VYNlib_metadata_frame_t m;
    ASSERT_EQ(capture_kind(*r, 3, nullptr, nullptr, &m), 3);
    // The length counts the closing NUL, and the comparison below covers that byte too.
    EXPECT_EQ(m.length, int(text.size() + 1));
    EXPECT_EQ(m.timecode, 1234);
    EXPECT_EQ(std::memcmp(m.data, text.c_str(), text.size() + 1), 0);
    delete[] m.data;
}

// Builds packed UYVY: even bytes are chroma from 128 to 143, odd bytes luma from 40 to 199. With y
// = 3 and seed 7, byte 5 of the line is 40 + (2 + 6 + 7) % 160 = 55, and byte 4 is 128 + 10 % 16 =
// 138.
std::vector<std::uint8_t> test_picture(int w, int h, int seed) {
    std::vector<std::uint8_t> p(std::size_t(w) * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            p[std::size_t(y) * w * 2 + x] = std::uint8_t(x % 2 ? 40 + (x / 2 + 2 * y + seed) % 160 : 128 + (y + seed) % 16);
    return p;
}

// Codes one picture with a fresh encoder, so no state passes from one frame to the next. `p` only
// points at the caller's pixels, which must outlive the encode call.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pic, int w, int h) {
    tqc_encoder* e = tqc_encoder_create();
    EXPECT_TRUE(tqc_encoder_init(e, std::uint32_t(w), std::uint32_t(h), 96, false, false, tqc_input_uyvy, 2,
                                 vyn::cpu::features(), nullptr));
    tqc_picture p{};
    p.width = std::uint32_t(w);
    p.height = std::uint32_t(h);
    p.plane[0] = pic.data();
    p.stride[0] = std::uint32_t(w * 2);
    std::vector<std::uint8_t> out(std::size_t(C::max_compressed_size(w, h, false)));
    // The buffer starts at the largest size the codec can need and is then cut to the size
    // returned. A return of 0 leaves it empty, which the video test checks before sending.
    out.resize(tqc_encode_progressive(e, &p, out.data(), out.size()));
    tqc_encoder_free(e);
    return out;
}

// Compares luma only, the odd bytes. `a` has its own stride because the receiver chooses it, while
// `b` is packed at two bytes per pixel.
double luma_psnr(const std::uint8_t* a, int a_stride, const std::uint8_t* b, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = double(a[std::size_t(y) * a_stride + 2 * x + 1]) - double(b[std::size_t(y) * w * 2 + 2 * x + 1]);
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    // Equal pictures would divide by zero, so they count as 99 dB. An error of 2 on every pixel
    // gives a mean square of 4 and about 42.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(receiver_connection, tavicor_video_arrives_once_in_order_and_close_to_the_source) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url());
    ASSERT_TRUE(handshake(peer));
    const int w = 128, h = 64, frames = 8;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int i = 0; i < frames; ++i) {
        // The seed moves luma by 7 from frame to frame. A neighbour delivered in place of the
        // right frame has a mean square error of at least 49, so at most about 31 dB, well under
        // the 40 dB asked for below.
        pictures.push_back(test_picture(w, h, i * 7));
        const auto coded = encode(pictures.back(), w, h);
        ASSERT_FALSE(coded.empty());
        ASSERT_TRUE(peer.send_message(0, 3, vyn::test::video_typed_header(VYNlib_fourcc_TQC2, w, h, 60000, 1001, 0, i, 1000 + i),
                                      coded));
    }
    // Capturing starts only after every frame was sent. The timecode and timestamp name the frame,
    // so a lost, repeated or swapped one fails at its index.
    for (int i = 0; i < frames; ++i) {
        VYNlib_video_frame_v2_t v;
        ASSERT_EQ(capture_kind(*r, 1, &v, nullptr, nullptr), 1) << i;
        EXPECT_EQ(v.width, w);
        EXPECT_EQ(v.height, h);
        EXPECT_EQ(v.fourcc, VYNlib_fourcc_UYVY);
        EXPECT_EQ(v.timecode, i);
        EXPECT_EQ(v.timestamp, 1000 + i);
        EXPECT_GE(luma_psnr(v.data, v.stride, pictures[std::size_t(i)].data(), w, h), 40.0) << i;
        r->context().video_allocator.free_video_v2(&v);
    }
    VYNlib_recv_performance_t total, dropped;
    r->get_performance(&total, &dropped);
    // An exact count: a frame received twice would raise the total even if it were never handed
    // out.
    EXPECT_EQ(total.video_frames, frames);
    EXPECT_EQ(dropped.video_frames, 0);
    EXPECT_EQ(r->status_value("video-receive-mode"), "single-tcp");
    EXPECT_EQ(r->status_value("video-resolution"), "128x64");
    EXPECT_EQ(r->status_value("video-codec"), "tqc2");
    EXPECT_EQ(r->status_value("video-frame-rate"), "60000/1001");
}

// The compact float layout: per channel a float scale, then the 16-bit
// values of every channel per sample.
std::vector<std::uint8_t> fowt_payload(const std::vector<std::vector<float>>& channels) {
    // Every channel must be as long as the first. Two channels of 1600 samples take 8 bytes of
    // scales and 6400 of samples, 6408 in all.
    const std::size_t n = channels[0].size();
    std::vector<std::uint8_t> out(channels.size() * 4 + n * channels.size() * 2);
    std::size_t at = 0;
    for (std::size_t c = 0; c < channels.size(); ++c, at += 4) {
        const float scale = 1.0f;
        std::memcpy(out.data() + at, &scale, 4);
    }
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& ch : channels) {
            // Samples must lie within -1 and 1 to fit 16 bits. 0.5 becomes 16383.5, which lround
            // takes away from zero to 16384.
            const std::int16_t v = std::int16_t(std::lround(ch[i] * 32767.0f));
            std::memcpy(out.data() + at, &v, 2);
            at += 2;
        }
    return out;
}

TEST(receiver_connection, stereo_audio_arrives_within_16_bit_precision) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url());
    ASSERT_TRUE(handshake(peer));
    const int samples = 1600, blocks = 4;
    std::vector<std::vector<float>> sent;
    for (int b = 0; b < blocks; ++b) {
        std::vector<std::vector<float>> ch(2, std::vector<float>(std::size_t(samples)));
        for (int i = 0; i < samples; ++i) {
            // The phase runs on from block to block, so each block has its own values and a
            // swapped one shows in the comparison.
            ch[0][std::size_t(i)] = std::sin(0.01f * float(b * samples + i));
            ch[1][std::size_t(i)] = 0.5f * std::cos(0.003f * float(b * samples + i));
        }
        ASSERT_TRUE(peer.send_message(1, 2,
                                      vyn::test::audio_typed_header(VYNlib_FOURCC('f', 'o', 'w', 't'), samples, 2, 48000,
                                                                    b, 100 + b),
                                      fowt_payload(ch)));
        // Channels are stored flat, two for each block: channel c of block b is at 2 * b + c, so
        // block 3, channel 1 is entry 7.
        sent.insert(sent.end(), ch.begin(), ch.end());
    }
    for (int b = 0; b < blocks; ++b) {
        VYNlib_audio_frame_v3_t a;
        ASSERT_EQ(capture_kind(*r, 2, nullptr, &a, nullptr), 2) << b;
        EXPECT_EQ(a.fourcc, VYNlib_fourcc_FLTp);
        EXPECT_EQ(a.sample_rate, 48000);
        ASSERT_EQ(a.channel_count, 2);
        ASSERT_EQ(a.sample_count, samples);
        EXPECT_EQ(a.timecode, b);
        EXPECT_EQ(a.timestamp, 100 + b);
        float worst = 0;
        for (int c = 0; c < 2; ++c) {
            // The output is planar and channel_stride counts bytes, so the offset is added before
            // the cast to float.
            const float* got = reinterpret_cast<const float*>(a.data + std::size_t(c) * std::size_t(a.channel_stride));
            for (int i = 0; i < samples; ++i)
                worst = std::max(worst, std::fabs(got[i] - sent[std::size_t(2 * b + c)][std::size_t(i)]));
        }
        // Rounding to 16 bits costs at most half a step. The limit is one whole step, which leaves
        // the other half for the conversion back.
        EXPECT_LE(worst, 1.0f / 32767.0f) << b;
        r->context().audio_allocator.free_audio_v3(&a);
    }
    EXPECT_EQ(r->status_value("audio-codec"), "pcm");
    EXPECT_EQ(r->status_value("audio-channels"), "2");
    EXPECT_EQ(r->status_value("audio-receive-mode"), "single-tcp");
}

TEST(receiver_connection, reconnects_after_a_loss_and_to_a_restarted_sender) {
    auto peer = std::make_unique<raw_sender_peer>();
    // Read now because the peer is destroyed below and its successor must listen on the same port
    // for the receiver to find it.
    const std::uint16_t port = peer->port();
    auto r = make_receiver(peer->url());
    ASSERT_TRUE(handshake(*peer));
    peer->close_connection();
    ASSERT_TRUE(handshake(*peer));  // the same listener: reconnected
    EXPECT_EQ(r->status_value("connection-state"), "connected");

    // The sender process ends, and a new one listens on the same port.
    peer.reset();
    // The loop ends on the state or after ten seconds, so the state is checked once more after it.
    for (const auto give_up = clock_type::now() + std::chrono::seconds(10);
         r->status_value("connection-state") != "disconnected" && clock_type::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(r->status_value("connection-state"), "disconnected");
    EXPECT_EQ(r->status_value("video-present"), "false");
    // Taken before the new listener exists, so the time covers its start as well. accept() may
    // wait three seconds while the limit is one: a receiver that retries too slowly then fails on
    // the time, with its figure printed.
    const auto started = clock_type::now();
    peer = std::make_unique<raw_sender_peer>(port);
    ASSERT_TRUE(peer->listening());
    ASSERT_TRUE(peer->accept(3000));
    EXPECT_LT(clock_type::now() - started, std::chrono::milliseconds(1000));
}

// Connects by each spelling of the address in turn and expects the receiver to report the same
// source address for all of them.
TEST(receiver_connection, direct_addresses_in_every_form_reach_the_sender) {
    raw_sender_peer peer;
    std::vector<std::string> forms = {"vyn://" + peer.url(), "127.0.0.1:" + std::to_string(peer.port()),
                                      "127.4.5.6:" + std::to_string(peer.port())};
    // One of this machine's own addresses is taken through loopback.
    for (const auto& i : enumerate_interfaces())
        if (i.address.is_v4() && !i.address.is_loopback()) {
            forms.push_back(i.address.to_string() + ":" + std::to_string(peer.port()));
            break;
        }
    for (const auto& url : forms) {
        SCOPED_TRACE(url);
        auto r = make_receiver(url);
        ASSERT_TRUE(peer.accept(3000));
        EXPECT_TRUE(peer.wait_for_text("<vyn_tally "));
        ASSERT_NE(r->active_native(), nullptr);
        EXPECT_EQ(r->active_native()->source_address(), peer.url());
        // The receiver goes before the connection. In the other order it would reconnect, and the
        // next accept() could take that connection for the new receiver's.
        r.reset();
        peer.close_connection();
    }
}

TEST(receiver_connection, interleaved_frames_are_filtered_when_fields_are_not_allowed) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url(), "fields test", true);
    ASSERT_TRUE(handshake(peer));
    const int w = 64, h = 32;
    // Alternate lines of two levels: the vertical filter blends them.
    std::vector<std::uint8_t> pic(std::size_t(w) * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x) pic[std::size_t(y) * w * 2 + x] = std::uint8_t(x % 2 ? (y % 2 ? 200 : 40) : 128);
    const auto coded = encode(pic, w, h);
    ASSERT_TRUE(peer.send_message(0, 3, vyn::test::video_typed_header(VYNlib_fourcc_TQC2, w, h, 30000, 1001, 3), coded));
    VYNlib_video_frame_v2_t v;
    ASSERT_EQ(capture_kind(*r, 1, &v, nullptr, nullptr), 1);
    EXPECT_EQ(v.field_format, VYNlib_field_format_progressive);
    const int middle = v.data[std::size_t(10) * v.stride + 2 * 10 + 1];
    EXPECT_GT(middle, 80);
    EXPECT_LT(middle, 160);
    r->context().video_allocator.free_video_v2(&v);
    // The status describes what the sender sent, although the frame handed out is progressive.
    EXPECT_EQ(r->status_value("video-frame-type"), "interlaced");
}

// User and system time of the whole process, so the receiver's own threads are counted while the
// test thread sleeps.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(receiver_connection, a_sender_that_is_down_costs_no_cpu) {
    std::uint16_t port;
    {
        // Borrows a port that was just in use and closes it at the end of the scope, so connects
        // to it are refused at once instead of timing out.
        raw_sender_peer gone;
        port = gone.port();
    }
    auto r = make_receiver("127.0.0.1:" + std::to_string(port));
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double used = process_cpu_seconds() - before;
    // 0.05 s of 1.5 s is about 3% of one core. A loop that retried without a pause would use far
    // more.
    EXPECT_LT(used, 0.05) << "refused connects must pause between attempts";
    EXPECT_EQ(r->get_no_connections(), 0);
}

}  // namespace
