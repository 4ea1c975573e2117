/*
 * Checks how metadata texts from a sender are either handed to the application, forwarded or kept
 * back, and which state the parser draws from them. Most cases push texts through feed and then
 * query the same sender_metadata, so the order of calls matters: a change stays pending until
 * test_status_changed or a take call consumes it. Each case builds its own parser, so nothing
 * carries over between them. A frame filled by handle_text belongs to the caller, who releases its
 * data with delete[].
 */
#include "recv/receiver/sender_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using vyn::reference::recv::sender_metadata;

namespace {

// Runs one text through the parser; the delivered text, or "-" when the
// application does not get it.
std::string feed(sender_metadata& s, const std::string& text, bool routed = false, bool* forward = nullptr) {
    VYNlib_metadata_frame_t f;
    f.data = nullptr;
    bool fwd = false;
    // The size counts the terminating NUL, so an empty text is passed as 1 byte, not 0.
    const bool deliver = s.handle_text(text.c_str(), text.size() + 1, 5, f, routed, fwd);
    if (forward != nullptr) *forward = fwd;
    std::string out = "-";
    // A forwarded text fills the frame too, so it must be checked and released here even though
    // the result stays "-".
    if (deliver || fwd) {
        EXPECT_EQ(f.length, int(text.size() + 1));
        EXPECT_EQ(f.timecode, 5);
        out = deliver ? std::string(f.data) : "-";
        delete[] f.data;
    }
    return out;
}

TEST(sender_metadata, delivery_follows_the_library_prefixes) {
    struct row {
        const char* text;
        bool delivered;
    };
    // A bare prefix match is not enough: vyn_tally is kept back while vyn_tally_echo is delivered,
    // and qor_record_started is delivered while qor_other is not.
    const row rows[] = {
        {"<vyn_tally on_program=\"true\"/>", false},
        {"<vyn_tally_echo on_program=\"true\"/>", true},
        {"<vyn_product name=\"x\"/>", true},
        {"<vyn_capabilities qor_ptz=\"true\"/>", true},
        {"<vyn_close/>", false},
        {"<vyn_version text=\"2\"/>", false},
        {"<vyn_multicast_v2/>", false},
        {"<vyn_routing/>", false},
        {"<vyn_identify name=\"s\"/>", false},
        {"<qor_record_started/>", true},
        {"<qor_other/>", false},
        {"plain text", true},
        {"<app/>", true},
        {"", true},
    };
    for (const auto& r : rows) {
        // A fresh parser for each row keeps one text's state from affecting the next verdict.
        sender_metadata s(8);
        EXPECT_EQ(feed(s, r.text) != "-", r.delivered) << r.text;
    }
}

TEST(sender_metadata, capabilities_and_recording_status) {
    sender_metadata s(8);
    EXPECT_TRUE(s.test_status_changed(true));  // a new receiver reports one change
    EXPECT_FALSE(s.test_status_changed(true));
    feed(s, "<vyn_capabilities qor_ptz=\"TRUE\" qor_record=\"no\" web_control=\"http://h/&amp;x\"/>");
    EXPECT_TRUE(s.ptz_supported());
    EXPECT_FALSE(s.recording_supported());
    EXPECT_FALSE(s.kvm_supported());
    char* web = s.get_web_control();
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(web, "http://h/&x");
    std::free(web);
    EXPECT_TRUE(s.test_status_changed(true));
    feed(s, "<vyn_capabilities qor_kvm=\"true\"/>");
    // Each capabilities text replaces the whole set: this one has no web_control, so the earlier
    // address is gone.
    EXPECT_EQ(s.get_web_control(), nullptr);
    EXPECT_TRUE(s.kvm_supported());
    // The result is dropped on purpose: the call clears the change left by the capabilities text,
    // so the next check sees only what follows.
    s.test_status_changed(true);
    feed(s, "<qor_recording start_timecode=\"10\" num_frames=\"4\"/>");
    EXPECT_EQ(s.start_timecode(), 10);
    EXPECT_EQ(s.num_frames(), 4);
    EXPECT_EQ(s.last_timecode(), 0);
    EXPECT_FALSE(s.test_status_changed(false));
    feed(s, "<qor_record_started/>");
    EXPECT_TRUE(s.is_recording());
    feed(s, "<qor_record_error error=\"disk full\"/>");
    char* error = s.get_recording_error();
    EXPECT_STREQ(error, "disk full");
    std::free(error);
    EXPECT_TRUE(s.test_status_changed(true));
}

TEST(sender_metadata, version_takes_numbers_only) {
    sender_metadata s(8);
    feed(s, "<vyn_version text=\"3\"/>");
    EXPECT_EQ(s.text_version(), 3);
    EXPECT_EQ(feed(s, "<vyn_version text=\"x3\"/>"), "-");
    // A value that is no number leaves the earlier version standing, while a reset goes back to 1,
    // not 0.
    EXPECT_EQ(s.text_version(), 3);
    s.reset_text_version();
    EXPECT_EQ(s.text_version(), 1);
}

TEST(sender_metadata, routing_values_are_read_as_xml_attributes) {
    sender_metadata s(8);
    feed(s, "<vyn_routing source_name=\"decoy\" ship=\"9.9.9.9:1\" name=\"A&amp;B\" ip=\"127.0.0.1:5961\"/>");
    ASSERT_TRUE(s.routing_changed());
    auto t = s.take_routing();
    EXPECT_EQ(t.name, "A&B");
    EXPECT_EQ(t.address, "127.0.0.1:5961");
    EXPECT_EQ(t.port, 5961);
    EXPECT_FALSE(s.routing_changed());
    // The same name with a new address changes nothing.
    feed(s, "<vyn_routing name='A&amp;B' ip='127.0.0.1:1'/>");
    // This also shows that single quotes are read: an unread name would count as empty and raise a
    // change, as the next text does.
    EXPECT_FALSE(s.routing_changed());
    feed(s, "<vyn_routing/>");
    EXPECT_TRUE(s.routing_changed());
    EXPECT_TRUE(s.take_routing().name.empty());
    feed(s, "<vyn_routing/>");
    EXPECT_FALSE(s.routing_changed());
    feed(s, "<vyn_failover name=\"F\" ip=\"10.0.0.1:5960\"/>");
    ASSERT_TRUE(s.failover_changed());
    EXPECT_EQ(s.take_failover().address, "10.0.0.1:5960");
}

TEST(sender_metadata, no_routing_hops_left_ignores_routes) {
    sender_metadata s(0);
    feed(s, "<vyn_routing name=\"A\" ip=\"127.0.0.1:1\"/>");
    feed(s, "<vyn_failover name=\"A\" ip=\"127.0.0.1:1\"/>");
    EXPECT_FALSE(s.routing_changed());
    EXPECT_FALSE(s.failover_changed());
}

TEST(sender_metadata, multicast_groups_change_only_when_they_differ) {
    sender_metadata s(8);
    const std::string text =
        "<vyn_multicast_v2><stream type=\"VMCHQ\" address=\"239.1.2.3:6000\" id=\"17\"/>"
        "<stream type=\"amc\" address=\"239.1.2.4:6001\" id=\"x\"/><stream type=\"other\" address=\"a\" id=\"1\"/>"
        "</vyn_multicast_v2>";
    feed(s, text);
    ASSERT_TRUE(s.multicast_changed());
    vyn::reference::recv::multicast_stream low, high, audio;
    s.take_multicast(low, high, audio);
    EXPECT_EQ(high.id, 17u);
    EXPECT_EQ(high.port, 6000);
    EXPECT_TRUE(audio.address_text.empty());  // an id that is no number empties the record
    // The comparison outlives take_multicast: the groups already taken are still what a repeated
    // text is measured against.
    feed(s, text);
    EXPECT_FALSE(s.multicast_changed());
}

TEST(sender_metadata, routed_texts_are_forwarded_not_delivered) {
    sender_metadata s(8);
    bool forward = false;
    VYNlib_metadata_frame_t f;
    const std::string text = "<app/>";
    EXPECT_FALSE(s.handle_text(text.c_str(), text.size() + 1, 0, f, true, forward));
    EXPECT_TRUE(forward);
    EXPECT_STREQ(f.data, "<app/>");
    delete[] f.data;
}

TEST(sender_metadata, texts_without_their_nul_are_not_read) {
    sender_metadata s(8);
    const char text[] = {'<', 'a', '/', '>'};
    VYNlib_metadata_frame_t f;
    bool forward = false;
    EXPECT_FALSE(s.handle_text(text, sizeof text, 0, f, false, forward));
    // A size of 0 leaves no last byte in which to look for the NUL, so it is refused as well.
    EXPECT_FALSE(s.handle_text(text, 0, 0, f, false, forward));
    EXPECT_FALSE(forward);
}

}  // namespace
