// How the server sums up what its receivers announce: stream counts and
// codec options, tally, minimum versions and keyframe requests.
#include <gtest/gtest.h>

#include <memory>

#include "support/sender_server_fixture.h"

using namespace std::chrono_literals;
using vyn::reference::send::server;
using vyn::test::raw_receiver;

namespace {

// Feeds the server metadata from raw receivers and checks the totals it reports to its owner or
// the text it sends back. After tell, a test can read the newest event with last, because the text
// has been handled by then; a disconnect is noticed later, so those steps wait for an event
// instead. Where the expected value was already reported once, the owner's events are cleared
// first, or the wait could match the old one.
class receiver_metadata : public vyn::test::sender_server_fixture {
protected:
    std::vector<long long> last(const std::string& what) {
        auto e = owner.events(what);
        // With no event yet this gives an empty list, so a comparison fails plainly instead of
        // calling back on an empty vector.
        return e.empty() ? std::vector<long long>{} : e.back().values;
    }
};

using values = std::vector<long long>;

TEST_F(receiver_metadata, StreamCountsAndCodecOptions) {
    start();
    struct step {
        int receiver;
        std::string text;        // empty: disconnect the receiver
        values streams;          // proxy video, full video, audio after the step
        values codec_options;    // skip blocks allowed, short DC allowed after the step
    };
    // The rows build on each other. In the third, receiver 0 asks for low quality and moves from
    // full to proxy, turning {0, 2, 1} into {1, 1, 1}. Codec options hold when the receivers with
    // video on all allow them: receiver 0 blocks them until it turns video off in the fifth row,
    // and receiver 1 refusing short DC in the eighth changes nothing, as its video goes off in the
    // same message.
    const step steps[] = {
        {0, "<vyn_enabled_streams video=\"true\" audio=\"true\"/>", {0, 1, 1}, {0, 0}},
        {1, "<vyn_enabled_streams video=\"true\" tqc_skip_block=\"true\" tqc_short_dc=\"true\"/>", {0, 2, 1}, {0, 0}},
        {0, "<vyn_video quality=\"LOW\"/>", {1, 1, 1}, {0, 0}},
        {0, "<vyn_video quality=\"low\"/>", {1, 1, 1}, {0, 0}},  // no change: nothing reported
        {0, "<vyn_enabled_streams video=\"false\"/>", {0, 1, 1}, {1, 1}},
        {1, "<vyn_enabled_streams video=\"true\" audio=\"true\"/>", {0, 1, 2}, {1, 1}},  // video unchanged
        {0, "", {0, 1, 1}, {1, 1}},
        {1, "<vyn_enabled_streams tqc_short_dc=\"false\" video=\"false\"/>", {0, 0, 1}, {1, 1}},
        {1, "", {0, 0, 0}, {1, 1}},
    };
    std::unique_ptr<raw_receiver> rs[2] = {connect(), connect()};
    values codec_options;
    // The options are not reported at every step and clearing drops old events, so the last value
    // seen is carried over when there is no newer one.
    const auto codec_now = [&] {
        auto c = last("set_codec_options");
        if (!c.empty()) codec_options = c;
        return codec_options;
    };
    for (const step& st : steps) {
        SCOPED_TRACE(std::to_string(st.receiver) + " " + st.text);
        if (st.text.empty()) {
            // Saves the current options before the events are cleared. The clear is needed because
            // {0, 1, 1}, expected after receiver 0 leaves, was already reported by the first row.
            codec_now();
            owner.clear();
            rs[st.receiver].reset();
            EXPECT_TRUE(owner.wait_for("streams", [&](const event& e) { return e.values == st.streams; }));
            EXPECT_EQ(codec_now(), st.codec_options);
            continue;
        }
        tell(*rs[st.receiver], {st.text});
        // A step that changes nothing reports nothing, so this then reads the event of an earlier
        // step, which must still hold.
        EXPECT_EQ(last("streams"), st.streams);
        EXPECT_EQ(codec_now(), st.codec_options);
    }
    EXPECT_TRUE(owner.wait_for("connections", [](const event& e) { return e.values[0] == 0; }));
}

TEST_F(receiver_metadata, TallySumsEveryContributor) {
    start();
    auto a = connect();
    auto b = connect();
    // The arguments are changes to a count, not a state: the later call with -1 takes this 1 back.
    s->update_tally(1, 0);  // the application's own tally
    s->send_tally_echo(nullptr);
    tell(*a, {"<vyn_tally on_program=\"true\" on_preview=\"false\"/>"});
    tell(*b, {"<vyn_tally on_program=\"true\" on_preview=\"true\"/>"});
    // Three contributors are on program and one on preview, yet the result is a flag for each, not
    // a count.
    EXPECT_EQ(last("tally"), (values{1, 1}));
    s->update_tally(-1, 0);
    owner.clear();
    a.reset();
    EXPECT_TRUE(owner.wait_for("connections", [](const event& e) { return e.values[0] == 1; }));
    // Leaves out on_program, which keeps its earlier true; b alone now holds program up.
    tell(*b, {"<vyn_tally on_preview=\"false\"/>"});
    EXPECT_EQ(last("tally"), (values{1, 0}));
    EXPECT_EQ(monitor.value("tally-on-program"), "true");
    EXPECT_EQ(monitor.value("tally-on-preview"), "false");
    // The value f counts as false.
    tell(*b, {"<vyn_tally on_program=\"f\"/>"});
    EXPECT_EQ(last("tally"), (values{0, 0}));
    EXPECT_EQ(monitor.value("tally-on-program"), "false");
    // Every receiver hears the combined tally.
    std::string echo;
    // Echoes of the earlier states are still queued, so this reads until 300 ms pass in silence
    // and keeps the last one.
    for (auto m = b->read(300ms); m; m = b->read(300ms))
        if (m->text().rfind("<vyn_tally_echo", 0) == 0) echo = m->text();
    EXPECT_EQ(echo, "<vyn_tally_echo on_program=\"false\" on_preview=\"false\"/>");
}

TEST_F(receiver_metadata, MinimumVersionsReachTheOwner) {
    start();
    auto a = connect();
    tell(*a, {"<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\" platform=\"APPLE\"/>"});
    // The owner gets video, audio, text in that order, whatever the order of the attributes.
    EXPECT_EQ(last("versions"), (values{7, 5, 3}));
    auto b = connect();
    tell(*b, {"<vyn_version text=\"2\" video=\"3\" audio=\"4\"/>"});
    // The minimum is taken field by field: video 7 and 3 give 3, audio 5 and 4 give 4, text 3 and
    // 2 give 2.
    EXPECT_EQ(last("versions"), (values{3, 4, 2}));
    owner.clear();
    b.reset();
    EXPECT_TRUE(owner.wait_for("versions", [](const event& e) { return e.values == values{7, 5, 3}; }));
    // A first message that is not a version settles the receiver at 1, 1, 1.
    auto c = connect();
    tell(*c, {"<vyn_tally on_program=\"false\"/>"});
    // The receiver counts as video 1, but the owner is told 2, the same value it hears when no
    // receiver is left.
    EXPECT_EQ(last("versions"), (values{2, 1, 1}));
    owner.clear();
    c.reset();
    EXPECT_TRUE(owner.wait_for("versions", [](const event& e) { return e.values == values{7, 5, 3}; }));
    // With no receiver left the owner hears 2, 1, 1.
    a.reset();
    EXPECT_TRUE(owner.wait_for("versions", [](const event& e) { return e.values == values{2, 1, 1}; }));
}

TEST_F(receiver_metadata, KeyframeRequests) {
    start(false);  // keyframe mode
    auto r = connect();
    // Video off: the request reaches the owner at once, for both streams.
    tell(*r, {"<vyn_video request_keyframe=\"no\"/>"});
    // The request was sent with the value no and still counts, so the attribute's presence is what
    // matters. In this event 0 means proxy, 1 full and 2 both.
    EXPECT_EQ(last("keyframe"), (values{2}));
    owner.clear();
    // Turning video on asks for a keyframe of the receiver's quality.
    tell(*r, {"<vyn_version video=\"7\" audio=\"5\" text=\"3\"/>", "<vyn_enabled_streams video=\"true\"/>"});
    EXPECT_TRUE(owner.wait_for("keyframe", [](const event& e) { return e.values == values{1}; }));
    owner.clear();
    tell(*r, {"<vyn_video quality=\"low\"/>"});
    EXPECT_TRUE(owner.wait_for("keyframe", [](const event& e) { return e.values == values{0}; }));
}

TEST_F(receiver_metadata, CapabilitiesPerLocalAddress) {
    start();
    s->add_connection_metadata("<vyn_capabilities web_control=\"http://%IP%:8080/\" ntk=\"1\"/>", 0, false, true,
                               false);
    raw_receiver a, b;
    // The address each receiver connects to is the server's local address for that connection, and
    // it replaces %IP% in the text.
    ASSERT_TRUE(a.connect(s->port(), "127.0.0.1"));
    ASSERT_TRUE(b.connect(s->port(), "127.0.0.2"));
    EXPECT_EQ(a.read_text("<vyn_capabilities")->text(), "<vyn_capabilities web_control=\"http://127.0.0.1:8080/\" ntk=\"1\"/>");
    EXPECT_EQ(b.read_text("<vyn_capabilities")->text(), "<vyn_capabilities web_control=\"http://127.0.0.2:8080/\" ntk=\"1\"/>");
    // Changing the text reaches every receiver in its own form.
    s->set_q_change_slow(true);
    EXPECT_EQ(a.read_text("<vyn_capabilities")->text(),
              "<vyn_capabilities web_control=\"http://127.0.0.1:8080/\" ntk=\"1\" q_change_slow=\"true\"/>");
    EXPECT_EQ(b.read_text("<vyn_capabilities")->text(),
              "<vyn_capabilities web_control=\"http://127.0.0.2:8080/\" ntk=\"1\" q_change_slow=\"true\"/>");
}

TEST_F(receiver_metadata, QualityChangeWithoutTemplateAndConnectionMetadataList) {
    start();
    s->set_q_change_slow(true);
    // No receiver is connected yet, so the index has nothing to send now; one that joins later
    // gets the whole list in order.
    s->set_connection_metadata({"<one/>", "<two/>", "<three/>"}, 1);
    raw_receiver later;
    ASSERT_TRUE(later.connect(s->port()));
    EXPECT_EQ(later.read_text("<vyn_capabilities")->text(), "<vyn_capabilities q_change_slow=\"true\"/>");
    EXPECT_EQ(later.read()->text(), "<one/>");
    EXPECT_EQ(later.read()->text(), "<two/>");
    EXPECT_EQ(later.read()->text(), "<three/>");
    s->set_connection_metadata({"<a/>", "<b/>", "<c/>"}, 1);
    // Index 1 counts from zero and picks the second entry. The plain read further down would show
    // it if the other two had been sent as well.
    EXPECT_EQ(later.read()->text(), "<b/>");  // only the one asked for goes now
    s->clear_connection_metadata();
    s->set_failover(nullptr, nullptr);
    EXPECT_EQ(later.read()->text(), "<vyn_failover name=\"\" ip=\"\"/>");
}

}  // namespace
