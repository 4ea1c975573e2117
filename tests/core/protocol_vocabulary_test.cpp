/*
 * Checks the protocol's small XML texts from both sides: the exact strings the make_ functions
 * write, and the fields the read_ functions get back from them. A text goes through
 * parse_first_element, often by way of the parsed helper, and the resulting element is handed to a
 * read_ function or asked for an attribute. Beside these round trips stand tests of the scalar
 * parsers, of texts that must be refused, and of a metadata message carrying a text as its
 * payload. The last test compares a table of device command texts. The tests share no variables,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/protocol/metadata_message.h"
#include "core/protocol/vocabulary.h"

using namespace vyn::protocol;

namespace {

// A text that does not parse is recorded as a failure together with the text, and the test goes on
// with an empty element instead of dereferencing a failed result. ASSERT_TRUE cannot be used here,
// since it needs a function that returns void.
element parsed(const std::string& text) {
    auto e = parse_first_element(text.c_str());
    EXPECT_TRUE(e) << text;
    return e ? *e : element{};
}

TEST(Vocabulary, TruthAndQualityValues) {
    struct row {
        const char* value;
        bool truth;
    };
    // The list type is spelled out because a bare braced list of braced rows gives the loop no
    // type to deduce. The rows fit one rule: a beginning of "false", in either case, is false and
    // other words are true, so "fa" is false while "falsey", "no" and "0" are true.
    for (const row& r : std::initializer_list<row>{{"false", false}, {"FALSE", false}, {"f", false}, {"", false},
                                                   {"fa", false}, {"falsey", true}, {"true", true}, {"no", true},
                                                   {"0", true}, {"x", true}})
        EXPECT_EQ(truth_value(r.value), r.truth) << r.value;
    // Beginnings count here as well: "h" is high and "lo" is low. A word that is neither gives a
    // result that tests false.
    EXPECT_EQ(quality_value("HIGH"), 1);
    EXPECT_EQ(quality_value("h"), 1);
    EXPECT_EQ(quality_value("LOW"), 0);
    EXPECT_EQ(quality_value("lo"), 0);
    EXPECT_FALSE(quality_value("medium"));
}

TEST(Vocabulary, NumbersSdkAndPorts) {
    EXPECT_EQ(sdk_number("6.3.0.2"), 6030002u);
    EXPECT_EQ(sdk_number("4.2"), 4020000u);
    EXPECT_EQ(sdk_number("4.1.9.99"), 4010999u);
    EXPECT_EQ(sdk_number(""), 0u);
    // 150 is held to 99 and -3 to 0. The 7 of "7x" still counts as 700, but the x ends the
    // reading, so the 9 after it adds nothing.
    EXPECT_EQ(sdk_number("150.-3.7x.9"), 99 * 1000000u + 0 + 700u);
    // A part too large for a number counts as 0 and also ends the reading; otherwise the last 1
    // would add 100.
    EXPECT_EQ(sdk_number("5.99999999999999999999999.1"), 5000000u);
    EXPECT_EQ(sdk_number("1.2.3.4.5"), 1020304u);
    EXPECT_EQ(parse_port("5000"), 5000);
    EXPECT_EQ(parse_port("65535"), 65535);
    // Zero is the answer for a refused port, so port 0 itself cannot be told from a bad text. The
    // whole text must be the number: a trailing letter or a leading blank refuses it.
    for (const char* bad : {"0", "65536", "-1", "70000", "50x", "", " 5"}) EXPECT_EQ(parse_port(bad), 0) << bad;
    EXPECT_EQ(parse_uint32("4294967295"), 4294967295u);
    EXPECT_FALSE(parse_uint32("4294967296"));
    EXPECT_FALSE(parse_int32("7 "));
    EXPECT_EQ(parse_int64("-9"), -9);
}

TEST(Vocabulary, VersionBothWays) {
    // A change to one of the program's own version numbers has to be made in this literal and in
    // the field checks below, which read the same text back.
    EXPECT_EQ(make_own_version_text(),
              "<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\" platform=\"LINUX\"/>");
    auto v = read_version(parsed(make_own_version_text()));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, 3);
    EXPECT_EQ(v->video, 7);
    EXPECT_EQ(v->audio, 5);
    EXPECT_EQ(v->sdk, "6.3.0.2");
    EXPECT_EQ(v->platform, "LINUX");
    // Attributes are read one by one: the unusable video number leaves only that field unset, and
    // audio is still taken.
    auto partial = read_version(parsed("<vyn_version video=\"x5\" audio=\"4\"/>"));
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->text);
    EXPECT_FALSE(partial->video);
    EXPECT_EQ(partial->audio, 4);
    // The element's name is checked too, so a different element gives no version rather than one
    // with its fields unset.
    EXPECT_FALSE(read_version(parsed("<vyn_tally/>")));
}

TEST(Vocabulary, SenderElementsAreEscapedAndReadBack) {
    EXPECT_EQ(make_identify_text("HOST (a \"b\" & <c>)"),
              "<vyn_identify name=\"HOST (a &quot;b&quot; &amp; &lt;c&gt;)\"/>");
    // find returns the value with its entities already resolved, so callers must not unescape it
    // again.
    EXPECT_EQ(*parsed(make_identify_text("a&b")).find("name"), "a&b");
    EXPECT_EQ(make_identify_text(nullptr), "<vyn_identify name=\"\"/>");
    EXPECT_EQ(make_failover_text(nullptr, nullptr), "<vyn_failover name=\"\" ip=\"\"/>");
    EXPECT_EQ(make_tally_echo_text(true, false), "<vyn_tally_echo on_program=\"true\" on_preview=\"false\"/>");
    // With both arguments null the routing element loses its attributes altogether, version
    // included, whereas identify and failover keep theirs with nothing in them.
    EXPECT_EQ(make_routing_text(nullptr, nullptr), "<vyn_routing/>");
    EXPECT_EQ(make_routing_text("A (b)", "10.0.0.1"),
              "<vyn_routing name=\"A (b)\" ip=\"10.0.0.1\" version=\"embedded_v4\"/>");
    // The %IP% mark goes through as it is; only the ampersand of the query is escaped.
    EXPECT_EQ(make_capabilities_text("http://%IP%/x?a=1&b=2"),
              "<vyn_capabilities web_control=\"http://%IP%/x?a=1&amp;b=2\"/>");
    // read_tally takes the echo element as well. The two flags differ, so exchanged attributes
    // would be noticed.
    auto t = read_tally(parsed(make_tally_echo_text(false, true)));
    EXPECT_EQ(t.on_program, false);
    EXPECT_EQ(t.on_preview, true);
}

TEST(Vocabulary, MulticastStreamsBothWays) {
    std::array<multicast_stream, 3> s{{{multicast_type_proxy, "239.255.1.2:5000", "11"},
                                       {multicast_type_full, "239.255.1.3:5001", "12"},
                                       {multicast_type_audio, "239.255.1.4:5002", "13"}}};
    const std::string text = make_multicast_text(s);
    EXPECT_EQ(text,
              "<vyn_multicast_v2><stream type=\"vmclq\" address=\"239.255.1.2:5000\" id=\"11\"/>"
              "<stream type=\"vmchq\" address=\"239.255.1.3:5001\" id=\"12\"/>"
              "<stream type=\"amc\" address=\"239.255.1.4:5002\" id=\"13\"/></vyn_multicast_v2>");
    auto back = read_multicast(parsed(text));
    // The size has to be asserted, not just expected, because the lines below index into the
    // result.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].type, "vmchq");
    EXPECT_EQ(back[2].address, "239.255.1.4:5002");
    EXPECT_EQ(back[0].id, "11");
}

TEST(Vocabulary, ReceiverElementsBothWays) {
    // The largest 64-bit unsigned number must come out whole; a signed conversion on the way would
    // print -1.
    EXPECT_EQ(make_quality_text(false, 18446744073709551615ull),
              "<vyn_video quality=\"low\" quality_timestamp=\"18446744073709551615\"/>");
    auto v = read_video(parsed(make_quality_text(true, 42)));
    EXPECT_EQ(v.quality, 1);
    EXPECT_EQ(v.quality_timestamp, 42);
    EXPECT_FALSE(v.request_keyframe);
    // The attribute's value follows the truth rule of the first test, so even "no" asks for a
    // keyframe. Without the attribute, as in the text above, nothing is asked.
    EXPECT_TRUE(read_video(parsed("<vyn_video request_keyframe=\"no\"/>")).request_keyframe);
    EXPECT_FALSE(read_video(parsed("<vyn_video quality_timestamp=\"x\"/>")).quality_timestamp);
    EXPECT_EQ(make_tally_text(true, false), "<vyn_tally on_program=\"true\" on_preview=\"false\"/>");
    EXPECT_EQ(make_kvm_text("AAE="), "<vyn_kvm u=\"AAE=\"/>");
}

TEST(Vocabulary, EnabledStreamsBothWays) {
    // Only fields that were set are written. The audio multicast flag is left alone and yields no
    // attribute, while the video one is set to false and is written as "false".
    enabled_streams_element e;
    e.video = true;
    e.audio = false;
    e.text = true;
    e.skip_block = true;
    e.short_dc = false;
    e.video_transport.multicast = false;
    e.video_transport.unicast_present = true;
    e.video_transport.unicast_port = 7000;
    // This id is above 2147483647, so it survives only if it is handled as unsigned both ways.
    e.video_transport.unicast_id = 4000000000u;
    e.audio_transport.tcp_present = true;
    e.audio_transport.tcp_port = 7001;
    const std::string text = make_enabled_streams_text(e);
    EXPECT_EQ(text,
              "<vyn_enabled_streams video=\"true\" audio=\"false\" text=\"true\" tqc_skip_block=\"true\" "
              "tqc_short_dc=\"false\" video_multicast_v2=\"false\" video_unicast_port_v2=\"7000\" "
              "video_unicast_id_v2=\"4000000000\" audio_tcp_port_v1=\"7001\"/>");
    auto back = read_enabled_streams(parsed(text));
    EXPECT_EQ(back.video, true);
    EXPECT_EQ(back.audio, false);
    EXPECT_EQ(back.short_dc, false);
    EXPECT_TRUE(back.video_transport.unicast_present);
    EXPECT_EQ(back.video_transport.unicast_port, 7000);
    EXPECT_EQ(back.video_transport.unicast_id, 4000000000u);
    EXPECT_FALSE(back.video_transport.tcp_present);
    EXPECT_EQ(back.audio_transport.tcp_port, 7001);
    EXPECT_FALSE(back.audio_transport.multicast);
}

TEST(Vocabulary, EnabledStreamsTransportNumbers) {
    // Port and id are usable only as a pair. With both attributes there the transport counts as
    // present, but one bad number clears both: port 5000 with id 4294967296, one past the 32-bit
    // range, gives present, 0 and 0. With the id missing, the transport is not present at all.
    struct row {
        const char* attributes;
        bool present;
        std::uint16_t port;
        std::uint32_t id;
    };
    const row rows[] = {
        {"video_unicast_port_v2=\"5000\" video_unicast_id_v2=\"9\"", true, 5000, 9},
        {"video_unicast_port_v2=\"5000\" video_unicast_id_v2=\"0\"", true, 0, 0},
        {"video_unicast_port_v2=\"65536\" video_unicast_id_v2=\"9\"", true, 0, 0},
        {"video_unicast_port_v2=\"0\" video_unicast_id_v2=\"9\"", true, 0, 0},
        {"video_unicast_port_v2=\"5000\" video_unicast_id_v2=\"4294967296\"", true, 0, 0},
        {"video_unicast_port_v2=\"5000\" video_unicast_id_v2=\"abc\"", true, 0, 0},
        {"video_unicast_port_v2=\"5000\"", false, 0, 0},
    };
    for (const row& r : rows) {
        auto s = read_enabled_streams(parsed(std::string("<vyn_enabled_streams ") + r.attributes + "/>"));
        EXPECT_EQ(s.video_transport.unicast_present, r.present) << r.attributes;
        EXPECT_EQ(s.video_transport.unicast_port, r.port) << r.attributes;
        EXPECT_EQ(s.video_transport.unicast_id, r.id) << r.attributes;
    }
    // TCP has a port and no id. Presence again means that the attribute was there, so a present
    // transport with port 0 is one whose number was refused.
    auto tcp = read_enabled_streams(parsed("<vyn_enabled_streams video_tcp_port_v1=\"99999\"/>"));
    EXPECT_TRUE(tcp.video_transport.tcp_present);
    EXPECT_EQ(tcp.video_transport.tcp_port, 0);
}

TEST(Vocabulary, NotXmlGivesNothing) {
    for (const char* bad : {"", "plain text", "<vyn_video", "<a><b></a>"}) EXPECT_FALSE(parse_first_element(bad)) << bad;
}

TEST(Vocabulary, MetadataMessageCarriesTextAndNul) {
    auto* m = make_metadata_message("<x/>", 77);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type(), 2);
    EXPECT_EQ(m->version(), 3);
    EXPECT_EQ(m->type_header_size(), 8u);
    // Four characters of "<x/>" and the closing NUL make 5. The string built below from the bare
    // pointer relies on that NUL to find its end.
    EXPECT_EQ(m->payload_size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->segment_data(0))), "<x/>");
    // The second argument travels in the 8-byte type header as a little-endian signed number,
    // apart from the text.
    EXPECT_EQ(vyn::bytes::load_le<std::int64_t>(m->type_header()), 77);
    EXPECT_EQ(*m->flag(vyn::reference::app_metadata), 0);
    // The message is held by a plain pointer, so the test has to release it itself. The ASSERT
    // above leaves early only when there is nothing to release.
    m->release();
}

}  // namespace

#include <cmath>
#include <limits>

#include "core/protocol/device_commands.h"

namespace {

TEST(DeviceCommands, TextsAsBothEndsExpectThem) {
    using namespace vyn::protocol;
    // Numbers given as floats are written with six decimals, so 0.1f appears as 0.100000, and
    // minus infinity is written as "-inf". The short form of the exposure call leaves gain and
    // shutter out instead of writing zeros.
    const std::pair<std::string, std::string> rows[] = {
        {make_ptz_zoom(0.5f), "<qor_ptz_zoom zoom=\"0.500000\"/>"},
        {make_ptz_zoom_speed(-1), "<qor_ptz_zoom_speed zoom_speed=\"-1.000000\"/>"},
        {make_ptz_pan_tilt(0.25f, -0.75f), "<qor_ptz_pan_tilt pan=\"0.250000\" tilt=\"-0.750000\"/>"},
        {make_ptz_pan_tilt_speed(1, 0), "<qor_ptz_pan_tilt_speed pan_speed=\"1.000000\" tilt_speed=\"0.000000\"/>"},
        {make_ptz_store_preset(7), "<qor_ptz_store_preset index=\"7\"/>"},
        {make_ptz_recall_preset(3, 0.5f), "<qor_ptz_recall_preset index=\"3\" speed=\"0.500000\"/>"},
        {make_ptz_auto_focus(), "<qor_ptz_focus mode=\"auto\"/>"},
        {make_ptz_focus(0.1f), "<qor_ptz_focus mode=\"manual\" distance=\"0.100000\"/>"},
        {make_ptz_focus_speed(0.2f), "<qor_ptz_focus_speed mode=\"manual\" distance=\"0.200000\"/>"},
        {make_ptz_white_balance(white_balance::one_shot), "<qor_ptz_white_balance mode=\"one_shot\"/>"},
        {make_ptz_white_balance(white_balance::automatic), "<qor_ptz_white_balance mode=\"auto\"/>"},
        {make_ptz_white_balance_manual(0.5f, 1), "<qor_ptz_white_balance mode=\"manual\" red=\"0.500000\" blue=\"1.000000\"/>"},
        {make_ptz_auto_exposure(), "<qor_ptz_exposure mode=\"auto\"/>"},
        {make_ptz_exposure(0.5f), "<qor_ptz_exposure mode=\"manual\" value=\"0.500000\"/>"},
        {make_ptz_exposure(0.5f, 1, 2),
         "<qor_ptz_exposure mode=\"manual\" value=\"0.500000\" gain=\"1.000000\" shutter=\"2.000000\"/>"},
        {make_record_start("a \"b\".mov"), "<qor_record_start filename=\"a &quot;b&quot;.mov\"/>"},
        {make_record_stop(), "<qor_record_stop/>"},
        {make_record_set_level(-6), "<qor_record_set_level level_dB=\"-6.000000\"/>"},
        {make_record_set_level(-std::numeric_limits<float>::infinity()), "<qor_record_set_level level_dB=\"-inf\"/>"},
        {make_recording(1, 2, 3), "<qor_recording start_timecode=\"1\" last_timecode=\"2\" num_frames=\"3\"/>"},
        {make_record_error("disk <full>"), "<qor_record_error error=\"disk &lt;full&gt;\"/>"},
    };
    for (const auto& [got, want] : rows) {
        EXPECT_EQ(got, want);
        // A matching string could still hold a mistake copied into the table, so each text must
        // also get through the parser.
        EXPECT_TRUE(parse_first_element(got.c_str())) << got;
    }
    EXPECT_EQ(*parse_first_element(make_record_start("x\"y").c_str())->find("filename"), "x\"y");
}

}  // namespace
