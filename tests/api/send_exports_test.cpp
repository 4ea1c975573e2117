// The send and routing exports as an application calls them: null handles
// give neutral results, and senders made here serve a receiver on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/raw_receiver.h"
#include "tools/listening_port.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

// Sent by the raw receiver as its half of the greeting, once the sender has identified itself.
const char* const versions = "<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\"/>";

}  // namespace

// Output arguments are preloaded with values that are not neutral, so an export that returned
// early without resetting them would fail here.
TEST(SendExports, NullHandlesGiveNeutralResults) {
    VYNlib_send_destroy(nullptr);
    VYNlib_routing_destroy(nullptr);
    VYNlib_video_frame_v2_t v;
    VYNlib_send_send_video_v2(nullptr, &v);
    VYNlib_send_send_video_async_v2(nullptr, &v);
    VYNlib_send_send_metadata(nullptr, nullptr);
    VYNlib_metadata_frame_t m;
    m.length = 5;
    // Any address other than null will do: the check below shows that the call resets the pointer,
    // and nothing reads through it.
    m.data = reinterpret_cast<char*>(&m);
    EXPECT_EQ(VYNlib_send_capture(nullptr, &m, 0), VYNlib_frame_kind_none);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.length, 0);
    VYNlib_tally_t t{true, true};
    EXPECT_FALSE(VYNlib_send_get_tally(nullptr, &t, 0));
    EXPECT_FALSE(t.on_program || t.on_preview);
    EXPECT_EQ(VYNlib_send_get_no_connections(nullptr, 0), 0);
    bool a = true, b = true, c = true;
    EXPECT_EQ(VYNlib_1166E29F_2287_4E15_A6E3_B1163CEDABB2(nullptr, &a, &b, &c, 0), 0);
    EXPECT_FALSE(a || b || c);
    VYNlib_send_status_t st;
    st.connections = 9;
    EXPECT_FALSE(VYNlib_8571FA5D_0848_411F_8520_11534B394988(nullptr, &st, 0));
    EXPECT_EQ(st.connections, 0u);
    EXPECT_FALSE(VYNlib_send_is_keyframe_required(nullptr, nullptr));
    EXPECT_FALSE(VYNlib_send_wait_for_keyframe_request(nullptr, 0, nullptr));
    EXPECT_FALSE(VYNlib_send_set_tally(nullptr, &t));
    EXPECT_EQ(VYNlib_send_get_source_name(nullptr), nullptr);
    // Neutral is -1 for the q factor, where the connection counts above give 0.
    EXPECT_EQ(VYNlib_send_get_q_factor(nullptr, &v), -1);
    bool short_dc = true;
    EXPECT_EQ(VYNlib_send_get_q_factor_v2(nullptr, &v, 1, &short_dc), -1);
    EXPECT_FALSE(short_dc);
    EXPECT_FALSE(VYNlib_routing_change(nullptr, nullptr));
    EXPECT_FALSE(VYNlib_routing_clear(nullptr));
    EXPECT_EQ(VYNlib_routing_get_no_connections(nullptr, 0), 0);
    EXPECT_EQ(VYNlib_routing_get_source_name(nullptr), nullptr);
    EXPECT_EQ(VYNlib_routing_create(nullptr), nullptr);
    VYNlib_util_send_send_audio_interleaved_16s(nullptr, nullptr);
    // The target bit rate needs no sender.
    v.width = 1920;
    v.height = 1080;
    v.fourcc = VYNlib_fourcc_TQC2;
    EXPECT_GT(VYNlib_send_get_target_bit_rate(nullptr, &v), 0);
    // Both exports read the same frame, so the size must be the bit rate over 240 with any
    // fraction dropped.
    EXPECT_EQ(VYNlib_send_get_target_frame_size(nullptr, &v), int(VYNlib_send_get_target_bit_rate(nullptr, &v) / 240));
}

// The route and the extra metadata are set before a receiver exists, so its first texts show what
// the sender kept for newcomers. The clear comes while it is connected and shows the live update.
TEST(SendExports, RoutingSenderTellsEachReceiverWhereToGo) {
    // The process id keeps the names of test programs running side by side apart.
    const std::string name = "route-" + std::to_string(getpid());
    VYNlib_routing_create_t r;
    r.name = name.c_str();
    VYNlib_routing_instance_t routing = VYNlib_routing_create(&r);
    ASSERT_NE(routing, nullptr);
    const VYNlib_source_t* own = VYNlib_routing_get_source_name(routing);
    ASSERT_NE(own, nullptr);
    // The text before the parentheses depends on the machine, so the name is searched for and not
    // compared whole.
    EXPECT_NE(std::string(own->name).find("(" + name + ")"), std::string::npos);
    VYNlib_source_t target{"HOST (camera)", "127.0.0.1:6000"};
    EXPECT_TRUE(VYNlib_routing_change(routing, &target));
    VYNlib_metadata_frame_t extra;
    extra.data = const_cast<char*>("<extra/>");
    VYNlib_routing_add_connection_metadata(routing, &extra);

    vyn::test::raw_receiver receiver;
    // The test gives the routing sender no port, so the one to connect to is looked up.
    ASSERT_TRUE(receiver.connect(uint16_t(vyn::tools::listening_port())));
    ASSERT_TRUE(receiver.read_text("<vyn_identify"));
    receiver.send_text(versions);
    // After the welcome, the connection metadata: the route first, then the rest.
    std::vector<std::string> texts;
    // A read that brings nothing within 3 s ends the test through the assertion, so a silent
    // sender cannot hang the loop.
    while (texts.size() < 2) {
        auto m = receiver.read(std::chrono::milliseconds(3000));
        ASSERT_TRUE(m);
        if (m->type != 2) continue;
        const std::string text = m->text();
        // rfind from position 0 is a prefix test. Other texts are dropped, so the order checked
        // below is that of these two alone.
        if (text.rfind("<vyn_routing", 0) == 0 || text == "<extra/>") texts.push_back(text);
    }
    EXPECT_EQ(texts[0], "<vyn_routing name=\"HOST (camera)\" ip=\"127.0.0.1:6000\" version=\"embedded_v4\"/>");
    EXPECT_EQ(texts[1], "<extra/>");
    EXPECT_EQ(VYNlib_routing_get_no_connections(routing, 2000), 1);
    // The receiver is still connected, so the cleared route must reach it unasked, as an element
    // without attributes.
    EXPECT_TRUE(VYNlib_routing_clear(routing));
    auto cleared = receiver.read_text("<vyn_routing", std::chrono::milliseconds(3000));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->text(), "<vyn_routing/>");
    receiver.close();
    VYNlib_routing_destroy(routing);
}
