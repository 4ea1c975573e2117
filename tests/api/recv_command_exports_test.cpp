// Camera, recording and KVM commands as the sender receives them, byte for
// byte, also while the process runs under a locale with a decimal comma.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/encoding/base64.h"
#include "support/raw_sender_peer.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using vyn::test::raw_sender_peer;

namespace {

struct connected {
    raw_sender_peer peer;
    VYNlib_recv_instance_t receiver = nullptr;
    connected() {
        VYNlib_recv_create_v3_t s;
        // The record holds only a pointer into this string, so the string must live until the
        // create call has returned.
        const std::string url = peer.url();
        s.source.url = url.c_str();
        receiver = VYNlib_recv_create_v3(&s);
        // A fatal ASSERT_ returns a value and cannot stand in a constructor, so a failed
        // connection is recorded here and the test body still runs.
        if (!peer.accept() || !peer.wait_for_text("<vyn_tally ")) ADD_FAILURE() << "receiver did not connect";
    }
    // The destructor body runs before the members are torn down, so the receiver is gone while its
    // peer still exists.
    ~connected() { VYNlib_recv_destroy(receiver); }
    // True once a metadata text equal to `text` arrived.
    bool arrives(const std::string& text) {
        // The search covers the whole list it is handed and compares complete texts, so order of
        // attributes, quoting and number of decimals all count. Texts that came in before the call
        // match as well.
        return peer.wait_for([&](const std::vector<vyn::test::recorded_message>& all) {
            for (const auto& m : all)
                if (m.type == 2 && m.text() == text) return true;
            return false;
        });
    }
    // Lets a test compare the number of received texts before and after a group of calls.
    std::size_t count() const { return peer.texts().size(); }
};

using command = std::function<bool(VYNlib_recv_instance_t)>;
// One exported call, bound to its arguments, and the full text the sender must get for it. The
// name identifies the row in a failure message.
struct command_row {
    const char* name;
    command call;
    const char* text;
};

// The table is built on the first call and shared by the connected and the unconnected tests, so a
// row added here is checked in both. The numbers are sums of powers of two, which a float holds
// exactly, so six decimals show them without rounding: 0.0625 leaves as 0.062500.
const std::vector<command_row>& camera_and_recording_rows() {
    // Two groups of rows mark edges. A level of -80 still leaves as a number while -90 leaves as
    // -inf. The escaped file name holds a quote, a less-than sign and an ampersand, which would
    // otherwise end the attribute early or break the XML.
    static const std::vector<command_row> rows = {
        {"zoom", [](auto h) { return VYNlib_recv_ptz_zoom(h, 0.5f); }, "<qor_ptz_zoom zoom=\"0.500000\"/>"},
        {"zoom speed", [](auto h) { return VYNlib_recv_ptz_zoom_speed(h, -1.25f); },
         "<qor_ptz_zoom_speed zoom_speed=\"-1.250000\"/>"},
        {"pan tilt", [](auto h) { return VYNlib_recv_ptz_pan_tilt(h, 0.25f, -0.75f); },
         "<qor_ptz_pan_tilt pan=\"0.250000\" tilt=\"-0.750000\"/>"},
        {"pan tilt speed", [](auto h) { return VYNlib_recv_ptz_pan_tilt_speed(h, 1.0f, 2.5f); },
         "<qor_ptz_pan_tilt_speed pan_speed=\"1.000000\" tilt_speed=\"2.500000\"/>"},
        {"store preset", [](auto h) { return VYNlib_recv_ptz_store_preset(h, -7); },
         "<qor_ptz_store_preset index=\"-7\"/>"},
        {"recall preset", [](auto h) { return VYNlib_recv_ptz_recall_preset(h, 3, 1.0f); },
         "<qor_ptz_recall_preset index=\"3\" speed=\"1.000000\"/>"},
        {"auto focus", [](auto h) { return VYNlib_recv_ptz_auto_focus(h); }, "<qor_ptz_focus mode=\"auto\"/>"},
        {"focus", [](auto h) { return VYNlib_recv_ptz_focus(h, 0.125f); },
         "<qor_ptz_focus mode=\"manual\" distance=\"0.125000\"/>"},
        {"focus speed", [](auto h) { return VYNlib_recv_ptz_focus_speed(h, -0.5f); },
         "<qor_ptz_focus_speed mode=\"manual\" distance=\"-0.500000\"/>"},
        {"white balance auto", [](auto h) { return VYNlib_recv_ptz_white_balance_auto(h); },
         "<qor_ptz_white_balance mode=\"auto\"/>"},
        {"white balance indoor", [](auto h) { return VYNlib_recv_ptz_white_balance_indoor(h); },
         "<qor_ptz_white_balance mode=\"indoor\"/>"},
        {"white balance outdoor", [](auto h) { return VYNlib_recv_ptz_white_balance_outdoor(h); },
         "<qor_ptz_white_balance mode=\"outdoor\"/>"},
        {"white balance one shot", [](auto h) { return VYNlib_recv_ptz_white_balance_oneshot(h); },
         "<qor_ptz_white_balance mode=\"one_shot\"/>"},
        {"white balance manual", [](auto h) { return VYNlib_recv_ptz_white_balance_manual(h, 0.5f, 0.75f); },
         "<qor_ptz_white_balance mode=\"manual\" red=\"0.500000\" blue=\"0.750000\"/>"},
        {"exposure auto", [](auto h) { return VYNlib_recv_ptz_exposure_auto(h); }, "<qor_ptz_exposure mode=\"auto\"/>"},
        {"exposure manual", [](auto h) { return VYNlib_recv_ptz_exposure_manual(h, 0.375f); },
         "<qor_ptz_exposure mode=\"manual\" value=\"0.375000\"/>"},
        {"exposure manual v2", [](auto h) { return VYNlib_recv_ptz_exposure_manual_v2(h, 0.5f, 1.5f, 0.0625f); },
         "<qor_ptz_exposure mode=\"manual\" value=\"0.500000\" gain=\"1.500000\" shutter=\"0.062500\"/>"},
        {"record start", [](auto h) { return VYNlib_recv_recording_start(h, "take 1.mov"); },
         "<qor_record_start filename=\"take 1.mov\"/>"},
        {"record start escaped", [](auto h) { return VYNlib_recv_recording_start(h, "a\" b=\"c<&d"); },
         "<qor_record_start filename=\"a&quot; b=&quot;c&lt;&amp;d\"/>"},
        {"record stop", [](auto h) { return VYNlib_recv_recording_stop(h); }, "<qor_record_stop/>"},
        {"level -6", [](auto h) { return VYNlib_recv_recording_set_audio_level(h, -6.0f); },
         "<qor_record_set_level level_dB=\"-6.000000\"/>"},
        {"level -80", [](auto h) { return VYNlib_recv_recording_set_audio_level(h, -80.0f); },
         "<qor_record_set_level level_dB=\"-80.000000\"/>"},
        {"level -90", [](auto h) { return VYNlib_recv_recording_set_audio_level(h, -90.0f); },
         "<qor_record_set_level level_dB=\"-inf\"/>"},
    };
    return rows;
}

// Wraps a binary record as the text that carries it: the single byte 4 becomes BA== inside the u
// attribute.
std::string kvm_text(const std::vector<std::uint8_t>& record) { return "<vyn_kvm u=\"" + base64_encode(record) + "\"/>"; }

using bytes = std::vector<std::uint8_t>;
// Like command_row, but it keeps the record as raw bytes; kvm_text turns them into the expected
// text when the row is checked.
struct kvm_row {
    const char* name;
    command call;
    bytes record;
};

// 1.0f is 00 00 80 3F and -2.5f is 00 00 20 C0 in little-endian order.
const std::vector<kvm_row>& kvm_rows() {
    // Static, because the lambdas below capture nothing and are still called after this function
    // has returned.
    static const float xy[2] = {1.0f, -2.5f};
    // Two points of two floats each, matching the count of 2 passed in the touch row.
    static const float touches[4] = {1.0f, -2.5f, -2.5f, 1.0f};
    // The first byte tells the kind of record. Key press and release share 12 and differ in the
    // byte after the key: 0x01020304 gives 4, 3, 2, 1 and then 1, while key 65 gives 0x41, 0, 0, 0
    // and then 0. The clipboard text keeps its terminating zero. The touch record is 3 bytes plus
    // 8 for each point, 19 for two points, and the finish record is those 3 bytes alone.
    static const std::vector<kvm_row> rows = {
        {"mouse position", [](auto h) { return VYNlib_recv_kvm_send_mouse_position(h, xy); },
         {3, 0, 0, 0x80, 0x3F, 0, 0, 0x20, 0xC0, 1}},
        {"left click", [](auto h) { return VYNlib_recv_kvm_send_left_mouse_click(h); }, {4}},
        {"middle click", [](auto h) { return VYNlib_recv_kvm_send_middle_mouse_click(h); }, {5}},
        {"right click", [](auto h) { return VYNlib_recv_kvm_send_right_mouse_click(h); }, {6}},
        {"left release", [](auto h) { return VYNlib_recv_kvm_send_left_mouse_release(h); }, {7}},
        {"middle release", [](auto h) { return VYNlib_recv_kvm_send_middle_mouse_release(h); }, {8}},
        {"right release", [](auto h) { return VYNlib_recv_kvm_send_right_mouse_release(h); }, {9}},
        {"vertical wheel", [](auto h) { return VYNlib_recv_kvm_send_vertical_mouse_wheel(h, 1.0f); }, {10, 0, 0, 0x80, 0x3F}},
        {"horizontal wheel", [](auto h) { return VYNlib_recv_kvm_send_horizontal_mouse_wheel(h, -2.5f); },
         {11, 0, 0, 0x20, 0xC0}},
        {"key press", [](auto h) { return VYNlib_recv_kvm_send_keyboard_press(h, 0x01020304); },
         {12, 4, 3, 2, 1, 1, 0, 0, 0}},
        {"key release", [](auto h) { return VYNlib_recv_kvm_send_keyboard_release(h, 65); }, {12, 0x41, 0, 0, 0, 0, 0, 0, 0}},
        {"clipboard", [](auto h) { return VYNlib_recv_kvm_send_clipboard_contents(h, "abc"); },
         {13, 0, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"touch", [](auto h) { return VYNlib_recv_kvm_send_touch_positions(h, 2, touches); },
         {14, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x20, 0xC0, 0, 0, 0x20, 0xC0, 0, 0, 0x80, 0x3F}},
        {"touch finish", [](auto h) { return VYNlib_recv_kvm_send_touch_finish(h); }, {14, 0, 0}},
    };
    return rows;
}

// Sends one command at a time and waits for its text before the next, so a missing text is blamed
// on the right row. The checks are not fatal: one bad row does not hide the others.
void expect_every_text(connected& c) {
    for (const auto& r : camera_and_recording_rows()) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.call(c.receiver));
        EXPECT_TRUE(c.arrives(r.text));
    }
    for (const auto& r : kvm_rows()) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.call(c.receiver));
        EXPECT_TRUE(c.arrives(kvm_text(r.record)));
    }
}

TEST(recv_command_exports, every_text_arrives_byte_for_byte) {
    connected c;
    expect_every_text(c);
    // The two documented encodings in full.
    EXPECT_TRUE(c.arrives("<vyn_kvm u=\"BA==\"/>"));
    // Key release 65 written out: the nine bytes 0C 41 and seven zeros fill twelve characters
    // without padding. These literals bypass kvm_text, so they pin the encoding independently of
    // base64_encode.
    EXPECT_TRUE(c.arrives("<vyn_kvm u=\"DEEAAAAAAAAA\"/>"));
}

// The locale a German desktop runs with; made when missing and we may.
// Made before the first attempt to use it: the C library remembers a
// locale it failed to find.
bool have_comma_locale() {
    // Adding a system locale takes root. The result is ignored because the setlocale call below
    // decides whether the locale can be used.
    if (geteuid() == 0)
        (void)std::system("locale -a | grep -qix 'de_DE.utf-\\?8' || localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1");
    // On failure setlocale returns null and leaves the current locale as it was. On success the
    // change holds for the whole process until the caller sets another one.
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(recv_command_exports, numbers_keep_a_decimal_point_under_a_comma_locale) {
    if (!have_comma_locale()) GTEST_SKIP() << "locale de_DE.UTF-8 missing (scripts/deps provides it as root)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");  // the locale is really in force
    {
        // The block keeps the receiver's whole life, from create to destroy, under the comma
        // locale.
        connected c;
        expect_every_text(c);
    }
    // The locale belongs to the process, so later tests would inherit the comma. The checks above
    // are not fatal, so this line is reached once the switch has succeeded.
    std::setlocale(LC_ALL, "C");
}

// Proves an absence by counting: a known text goes first, then the refused calls, then one
// accepted call as an end mark. A text from a refused call would raise the count above one more
// than before.
TEST(recv_command_exports, refusals_send_nothing) {
    connected c;
    ASSERT_TRUE(VYNlib_recv_recording_stop(c.receiver));
    ASSERT_TRUE(c.arrives("<qor_record_stop/>"));
    // Counted only after the stop text has arrived; otherwise that text could come in later and be
    // taken for one of the refused calls.
    const std::size_t before = c.count();
    EXPECT_FALSE(VYNlib_recv_recording_start(c.receiver, nullptr));
    // Control characters in a file name are refused outright, here newline, tab and 0x7F, unlike
    // the quote and ampersand in the table, which are escaped and sent.
    EXPECT_FALSE(VYNlib_recv_recording_start(c.receiver, "line\nbreak"));
    EXPECT_FALSE(VYNlib_recv_recording_start(c.receiver, "tab\there"));
    EXPECT_FALSE(VYNlib_recv_recording_start(c.receiver, "del\x7f"));
    EXPECT_FALSE(VYNlib_recv_kvm_send_mouse_position(c.receiver, nullptr));
    EXPECT_FALSE(VYNlib_recv_kvm_send_clipboard_contents(c.receiver, nullptr));
    // One point is announced but no array is given, so the call is refused; with a count of 0 the
    // same null pointer is accepted.
    EXPECT_FALSE(VYNlib_recv_kvm_send_touch_positions(c.receiver, 1, nullptr));
    // A touch without points is the end of touching.
    EXPECT_TRUE(VYNlib_recv_kvm_send_touch_positions(c.receiver, 0, nullptr));
    // DgAA is 0E 00 00, the same three bytes as the touch finish row.
    EXPECT_TRUE(c.arrives("<vyn_kvm u=\"DgAA\"/>"));
    EXPECT_EQ(c.count(), before + 1);
}

// Runs both tables and the queries against a null handle and against a receiver created without a
// source. Both must answer false or null.
TEST(recv_command_exports, nothing_goes_without_a_connected_receiver) {
    VYNlib_recv_instance_t waiting = VYNlib_recv_create_v3(nullptr);
    ASSERT_NE(waiting, nullptr);
    // The cast gives both list entries one type; with a bare nullptr the list's type could not be
    // deduced.
    for (VYNlib_recv_instance_t h : {VYNlib_recv_instance_t(nullptr), waiting}) {
        for (const auto& r : camera_and_recording_rows()) EXPECT_FALSE(r.call(h)) << r.name;
        for (const auto& r : kvm_rows()) EXPECT_FALSE(r.call(h)) << r.name;
        EXPECT_FALSE(VYNlib_recv_ptz_is_supported(h));
        EXPECT_FALSE(VYNlib_recv_recording_is_supported(h));
        EXPECT_FALSE(VYNlib_recv_kvm_is_supported(h));
        EXPECT_FALSE(VYNlib_recv_recording_is_recording(h));
        EXPECT_EQ(VYNlib_recv_get_web_control(h), nullptr);
        EXPECT_EQ(VYNlib_recv_recording_get_filename(h), nullptr);
        EXPECT_EQ(VYNlib_recv_recording_get_error(h), nullptr);
        VYNlib_recv_recording_time_t t;
        EXPECT_FALSE(VYNlib_recv_recording_get_times(h, &t));
    }
    VYNlib_recv_destroy(waiting);
}

// Here the peer plays the source and reports its state as metadata; the exported queries must then
// give back the reported values.
TEST(recv_command_exports, queries_read_what_the_source_reported) {
    connected c;
    ASSERT_TRUE(c.peer.send_metadata(
        "<vyn_capabilities qor_ptz=\"true\" qor_record=\"true\" qor_kvm=\"true\" web_control=\"http://cam/&amp;ui\"/>"));
    ASSERT_TRUE(c.peer.send_metadata("<qor_record_started/>"));
    ASSERT_TRUE(c.peer.send_metadata(
        "<qor_recording start_timecode=\"100\" last_timecode=\"900\" num_frames=\"9\"/>"));
    // Sent last on purpose: once this error can be read, the three reports before it have been
    // handled too, and the checks after the loop need no waiting of their own.
    ASSERT_TRUE(c.peer.send_metadata("<qor_record_error error=\"disk &lt;full&gt;\"/>"));
    const char* error = nullptr;
    // Up to 300 rounds of at most 10 ms bound the wait to about three seconds. The loop stops at
    // the first string it gets, so there is just one to free.
    for (int i = 0; i < 300 && error == nullptr; ++i) {
        VYNlib_metadata_frame_t m;
        // The record is filled only when the result says metadata, and only then is there a frame
        // to give back.
        if (VYNlib_recv_capture_v3(c.receiver, nullptr, nullptr, &m, 10) == VYNlib_frame_kind_metadata)
            VYNlib_recv_free_metadata(c.receiver, &m);
        error = VYNlib_recv_recording_get_error(c.receiver);
    }
    ASSERT_NE(error, nullptr);
    // The entities of the attribute are resolved on the way: &lt;full&gt; comes out as <full>.
    EXPECT_STREQ(error, "disk <full>");
    VYNlib_recv_free_string(c.receiver, error);
    EXPECT_TRUE(VYNlib_recv_ptz_is_supported(c.receiver));
    EXPECT_TRUE(VYNlib_recv_recording_is_supported(c.receiver));
    EXPECT_TRUE(VYNlib_recv_kvm_is_supported(c.receiver));
    EXPECT_TRUE(VYNlib_recv_recording_is_recording(c.receiver));
    const char* web = VYNlib_recv_get_web_control(c.receiver);
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(web, "http://cam/&ui");
    VYNlib_recv_free_string(c.receiver, web);
    VYNlib_recv_recording_time_t t;
    ASSERT_TRUE(VYNlib_recv_recording_get_times(c.receiver, &t));
    EXPECT_EQ(t.num_frames, 9);
    EXPECT_EQ(t.start_timecode, 100);
    EXPECT_EQ(t.last_timecode, 900);
    // The times are known by now, so it is the missing output record that makes the call fail.
    EXPECT_FALSE(VYNlib_recv_recording_get_times(c.receiver, nullptr));
}

}  // namespace
