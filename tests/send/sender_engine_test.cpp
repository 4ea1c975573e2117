/*
 * Drives a real sender whose server is replaced by a recorder, so tests can read back the messages
 * and calls the sender produced. Input goes in through the engine's own methods or through its
 * bridge, which stands for what the server side reports. Results come out of the recorder, the
 * owner's callbacks or the bridge's getters. Two tests leave the recorder aside: one calls
 * configuration functions directly, and the last runs a discovery server on loopback.
 */
#include "send/sender/sender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bytes/little_endian.h"
#include "core/settings/settings.h"
#include "send/recording_server.h"
#include "send/sender/sender_config.h"
#include "send/sender/server_announcements.h"
#include "support/private_network.h"
#include "tdns/server/discovery_server.h"

#include <thread>

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference;
using namespace vyn::reference::send;
using Processing::VYN::Config::settings;
using namespace std::chrono_literals;

namespace {

// Counts codec option reports; the other callbacks are empty because no test here looks at them.
struct events final : callbacks {
    void on_metadata(const int64_t*, const char*) override {}
    void on_tally(bool, bool) override {}
    void on_connection_count(uint32_t) override {}
    void on_enabled_streams(uint32_t, uint32_t, uint32_t) override {}
    void on_codec_options(bool, bool) override { ++codec_options; }
    void on_keyframe_request(uint32_t) override {}
    int codec_options = 0;
};

// The engine holds plain pointers to the settings and the owner, so it is declared last: members
// are destroyed in reverse order, and the engine goes while both still exist. Creation can yield
// null, which is why tests assert the engine before using it.
struct engine_under_test {
    explicit engine_under_test(const char* json = nullptr, bool routing = false) : store(settings::from_json(json)) {
        sender_create_args a;
        a.settings = store.get();
        a.name = "engine";
        a.owner = &owner;
        a.routing = routing;
        engine = sender::create(a, vyn::test::recording_factory(record));
    }
    std::unique_ptr<settings> store;
    events owner;
    std::shared_ptr<vyn::test::server_record> record = std::make_shared<vyn::test::server_record>();
    std::unique_ptr<sender> engine;
};

}  // namespace

TEST(SenderEngine, ConfigurationFallbacksAndRouting) {
    asio::ip::address network, mask;
    for (auto [prefix, m] : {std::pair{"10.0.0.0", "255.255.0.0"}, std::pair{"239.1.0.0", "255.0.255.0"},
                             std::pair{"ff02::1", "255.255.0.0"}, std::pair{"nonsense", "255.255.0.0"}}) {
        multicast_network_of(prefix, m, network, mask);
        EXPECT_EQ(network.to_string(), "239.255.0.0") << prefix << " " << m;
        EXPECT_EQ(mask.to_string(), "255.255.0.0");
    }
    // A usable pair is kept, with the host bits cleared: 30 & 0 gives the final 0.
    multicast_network_of("239.10.20.30", "255.255.255.0", network, mask);
    EXPECT_EQ(network.to_string(), "239.10.20.0");

    auto store = settings::from_json(
        R"({"vyn": {"embedded": {"send": {"max_copy_size": -5}}, "multicast": {"send": {"enable": true}}}})");
    sender_config c = read_sender_config(*store, nullptr, false);
    // The configured -5 is clamped to 0; a plain conversion to unsigned would give a huge limit.
    EXPECT_EQ(c.copy.max_copy_size, 0u);
    EXPECT_TRUE(c.tcp_enabled);
    EXPECT_TRUE(c.multicast_enabled);
    EXPECT_EQ(c.multicast_ttl, 1);
    // Same settings, now with routing on: it overrides even the multicast that they enable
    // explicitly.
    c = read_sender_config(*store, nullptr, true);
    EXPECT_FALSE(c.tcp_enabled || c.unicast_enabled || c.rudp_enabled || c.multicast_enabled);
    // The machine name is upper-cased and loses its parentheses, leaving one pair around the
    // source name, whose case is kept.
    EXPECT_EQ(full_source_name("studio (a)", "cam"), "STUDIO A (cam)");
}

TEST(SenderEngine, MulticastStreamsAndBridgeFlags) {
    engine_under_test e(R"({"vyn": {"multicast": {"send": {"enable": true, "ttl": 4}}}})");
    ASSERT_TRUE(e.engine);
    sender_callbacks& b = e.engine->bridge();
    uint8_t ttl = 0;
    const multicast_stream* proxy = b.multicast_config(0, &ttl);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(ttl, 4);
    const multicast_stream* full = b.multicast_config(1, nullptr);
    const multicast_stream* audio = b.audio_multicast_config(nullptr);
    EXPECT_LT(proxy->address.to_uint(), full->address.to_uint());
    EXPECT_LT(full->address.to_uint(), audio->address.to_uint());
    // The upper 16 bits are the default network: 239 is 0xEF and 255 is 0xFF.
    EXPECT_EQ(proxy->address.to_uint() >> 16, 0xEFFFu);
    EXPECT_EQ(proxy->endpoint_text, proxy->address.to_string() + ":" + std::to_string(proxy->port));
    // Cleared so that the 4 below must come from this call: an index without a stream returns null
    // but still fills in the ttl.
    ttl = 0;
    EXPECT_EQ(b.multicast_config(2, &ttl), nullptr);
    EXPECT_EQ(ttl, 4);
    EXPECT_EQ(b.pool_release_interval_ms(), 300000);

    engine_under_test routing(nullptr, true);
    ASSERT_TRUE(routing.engine);
    sender_callbacks& r = routing.engine->bridge();
    EXPECT_FALSE(r.tcp_enabled() || r.unicast_enabled() || r.rudp_enabled() || r.multicast_enabled());
    EXPECT_EQ(r.multicast_config(0, nullptr), nullptr);
}

TEST(SenderEngine, CodecOptionsReachTheOwnerOnlyWhenTheyChange) {
    engine_under_test e;
    ASSERT_TRUE(e.engine);
    EXPECT_EQ(e.owner.codec_options, 1);  // reported once at creation
    // Equal to the state already reported at creation, so the owner hears nothing; the next call
    // changes one flag and is reported.
    e.engine->bridge().set_codec_options(true, true);
    EXPECT_EQ(e.owner.codec_options, 1);
    e.engine->bridge().set_codec_options(true, false);
    EXPECT_EQ(e.owner.codec_options, 2);
}

// The legacy video form can only be reached through the receivers' versions.
TEST(SenderEngine, PeerVersionOneSelectsTheLegacyVideoForm) {
    engine_under_test e;
    ASSERT_TRUE(e.engine);
    e.engine->bridge().set_peer_versions(7, 5, 3);
    EXPECT_EQ(e.engine->encoder_mode(), 7);
    e.engine->bridge().set_peer_versions(1, 5, 3);
    EXPECT_EQ(e.engine->encoder_mode(), 1);
    // UYVY takes two bytes per pixel, so a row is 640 bytes, the stride given below.
    std::vector<uint8_t> pic(size_t(320) * 2 * 240, 128);
    video_frame f;
    f.planes.push_back({pic.data(), 640});
    f.width = 320;
    f.height = 240;
    f.rate_n = 30000;
    f.rate_d = 1001;
    ASSERT_TRUE(e.engine->send_video(f, colorspace_type::uyvy, nullptr, nullptr, nullptr));
    auto m = e.record->of_kind(0);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(vyn::bytes::load_le16(m[0].message->wire_header()), 1);
    EXPECT_EQ(vyn::bytes::load_le32(m[0].message->wire_header() + 4), 48u);
    // Clears out the first frame, so that m[0] below is the second one; the first would still show
    // 1 in its header.
    e.record->release_all();
    // The header then carries 7, not the peers' 2: the version selects a form and is not copied
    // into the message.
    e.engine->bridge().set_peer_versions(2, 5, 3);
    ASSERT_TRUE(e.engine->send_video(f, colorspace_type::uyvy, nullptr, nullptr, nullptr));
    m = e.record->of_kind(0);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(vyn::bytes::load_le16(m[0].message->wire_header()), 7);
    EXPECT_EQ(m[0].message->type_header_size(), 57u);
}

TEST(SenderEngine, TallyChangesReachTheServerAsDifferences) {
    engine_under_test e;
    ASSERT_TRUE(e.engine);
    e.engine->set_tally(true, false);
    // A repeat has no difference to pass on, so three calls leave two entries. Going from (1, 0)
    // to (0, 1) is sent as -1 and 1.
    e.engine->set_tally(true, false);
    e.engine->set_tally(false, true);
    std::lock_guard<std::mutex> g(e.record->lock);
    std::vector<std::string> tallies;
    // The list also holds other calls; rfind from position 0 matches at the start alone.
    for (auto& c : e.record->calls)
        if (c.rfind("tally", 0) == 0) tallies.push_back(c);
    EXPECT_EQ(tallies, (std::vector<std::string>{"tally 1 0", "tally -1 1"}));
}

TEST(SenderEngine, SixteenBitPlanarPicturesAndTheirProxy) {
    engine_under_test e;
    ASSERT_TRUE(e.engine);
    const int w = 1280, h = 720;
    // The interleaved chroma plane has as many samples as luma, since 4:2:2 halves each of its two
    // components. Strides are in bytes, hence 2 * w for 16-bit samples.
    std::vector<uint16_t> y(size_t(w) * h, 0x8000), uv(size_t(w) * h, 0x8000), a(size_t(w) * h, 0xFFFF);
    video_frame f;
    f.planes.push_back({reinterpret_cast<uint8_t*>(y.data()), 2 * w});
    f.planes.push_back({reinterpret_cast<uint8_t*>(uv.data()), 2 * w});
    f.planes.push_back({reinterpret_cast<uint8_t*>(a.data()), 2 * w});
    f.width = w;
    f.height = h;
    uint32_t fourcc = 0;
    ASSERT_TRUE(e.engine->send_video(f, colorspace_type::p216, nullptr, nullptr, &fourcc));
    EXPECT_EQ(fourcc, vyn::bytes::load_le32(reinterpret_cast<const uint8_t*>("TQC7")));
    auto m = e.record->of_kind(0);
    // One picture gives two messages, the full one and then its proxy, whose width is 1280 / 2 =
    // 640.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(vyn::bytes::load_le32(m[1].message->type_header() + 4), 640u);
}

// A sender with discovery servers configured announces itself once to each
// distinct one, with its own port, for as long as it lives.
TEST(SenderEngine, AnnouncedOnceToEachConfiguredDiscoveryServer) {
    // Port 0 lets the system pick a free one, read back below. The server outlives the inner scope
    // so it can see the sender leave.
    vyn::tdns::discovery_server server({asio::ip::make_address_v4("127.0.0.1"), 0});
    const std::string at = "127.0.0.1:" + std::to_string(server.local_endpoint().port());
    // The same address is listed twice, and the count of 1 below shows that the duplicate is
    // dropped.
    const std::string json = R"({"vyn": {"networks": {"discovery": ")" + at + "," + at + R"("}}})";
    {
        engine_under_test e(json.c_str());
        ASSERT_TRUE(e.engine);
        EXPECT_EQ(discovery_announcement_count(e.engine.get()), 1u);
        // The announcement arrives asynchronously, so this polls for up to 250 * 20 ms = 5 s and
        // stops as soon as it is seen.
        for (int i = 0; i < 250 && server.source_count() != 1; ++i) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(server.source_count(), 1u);
        EXPECT_EQ(server.connection_count(), 1u);
    }
    // The sender was destroyed at the end of the scope above; its withdrawal also takes time to
    // reach the server.
    for (int i = 0; i < 250 && server.source_count() != 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.source_count(), 0u);
    engine_under_test none;
    ASSERT_TRUE(none.engine);
    EXPECT_EQ(discovery_announcement_count(none.engine.get()), 0u);
}
