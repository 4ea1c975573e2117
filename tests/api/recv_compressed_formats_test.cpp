// What a receiver of a compressed output format hands out from a Tavicor
// source (the test sender on loopback): the compressed picture when its
// codec may pass, a decoded UYVY picture when the receiver's JSON holds the
// codec back. Never nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "support/private_network.h"
#include "support/sender_process.h"
#include "vyn.h"

// Senders announce themselves: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

struct format_case {
    int output_format;
    const char* json;
    std::uint32_t expected;
};

// The FourCC of the first video frame a receiver of that format and JSON
// captures from a fresh test sender; 0 when none came.
std::uint32_t first_fourcc(const format_case& c) {
    vyn::test::sender_process sender(VYN_BINARY_DIR "/tools/vyn_test_sender",
                                     {"--name", "formats " + std::to_string(getpid()), "--frames", "90", "--size",
                                      "320x180", "--rate", "30/1", "--wait", "10000", "--linger", "1000"});
    std::string port;
    for (int i = 0; i < 4 && port.empty(); ++i) {
        const std::string l = sender.line(10000);
        if (l.rfind("port=", 0) == 0) port = l.substr(5);
        if (l.empty()) break;
    }
    if (port.empty()) {
        ADD_FAILURE() << "the sender printed no port";
        return 0;
    }
    const std::string url = "127.0.0.1:" + port;
    VYNlib_recv_create_v3_t s;
    s.source.url = url.c_str();
    s.output_format = static_cast<VYNlib_recv_output_format_t>(c.output_format);
    VYNlib_recv_instance_t r = VYNlib_recv_create_v4(&s, c.json);
    if (r == nullptr) {
        ADD_FAILURE() << "no receiver";
        return 0;
    }
    std::uint32_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got == 0 && std::chrono::steady_clock::now() < end) {
        VYNlib_video_frame_v2_t v;
        if (VYNlib_recv_capture_v3(r, &v, nullptr, nullptr, 500) != VYNlib_frame_kind_video) continue;
        got = std::uint32_t(v.fourcc);
        VYNlib_recv_free_video_v2(r, &v);
    }
    VYNlib_recv_destroy(r);
    return got;
}

TEST(recv_compressed_formats, a_codec_held_back_from_passthrough_is_decoded) {
    if (access(VYN_BINARY_DIR "/tools/vyn_test_sender", X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    const format_case cases[] = {
        {300, nullptr, fourcc('T', 'Q', 'C', '2')},
        {300, R"({"vyn.codec.tqc.passthrough":false})", fourcc('U', 'Y', 'V', 'Y')},
        {301, R"({"vyn.codec.tqc.passthrough":false})", fourcc('U', 'Y', 'V', 'Y')},
    };
    for (const format_case& c : cases)
        EXPECT_EQ(first_fourcc(c), c.expected) << c.output_format << " " << (c.json ? c.json : "no JSON");
}

}  // namespace
