// An application that returns from main with its senders and receivers still
// open and frames in flight: the library's threads go on working while the
// process's exit handlers run, and the process must end with status 0.
// One sender sends pictures the receiver decodes; the other sends compressed
// frames no decoder takes, so its receiver shows its stand-in picture.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/listening_port.h"
#include "vyn.h"

namespace {

constexpr int width = 320, height = 180;

VYNlib_video_frame_v2_t picture(std::vector<uint8_t>& bytes, int i) {
    bytes.assign(std::size_t(width) * 2 * height, 0);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k % 2 ? 16 + (k / 2 + i) % 200 : 128);
    VYNlib_video_frame_v2_t v;
    v.width = width;
    v.height = height;
    v.data = bytes.data();
    v.stride = 2 * width;
    return v;
}

// A compressed HEVC key frame whose 16 payload bytes no decoder takes: the
// 44-byte packet header (size, fourcc, times, sequence, flags, payload size)
// written as an application that passes coded video through writes it.
VYNlib_video_frame_v2_t undecodable(std::vector<uint8_t>& bytes) {
    bytes.assign(44 + 16, 0);
    auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put32(0, 44);
    put32(4, VYNlib_fourcc_HEVC);
    put32(32, 1);
    put32(36, 16);
    VYNlib_video_frame_v2_t v;
    v.width = 1280;
    v.height = 720;
    v.fourcc = VYNlib_fourcc_HEVC;
    v.data = bytes.data();
    v.stride = int(bytes.size());
    return v;
}

void send_audio(VYNlib_send_instance_t s, std::vector<float>& sound) {
    sound.assign(2 * 1600, 0.25f);
    VYNlib_audio_frame_v2_t a;
    a.sample_rate = 48000;
    a.channel_count = 2;
    a.sample_count = 1600;
    a.data = sound.data();
    a.channel_stride = 4 * 1600;
    VYNlib_send_send_audio_v2(s, &a);
}

}  // namespace

int main() {
    const std::string tag = std::to_string(getpid());
    VYNlib_send_create_t create;
    create.pace_video = create.pace_audio = false;
    const std::string plain_name = "exit plain " + tag, odd_name = "exit odd " + tag;
    create.name = plain_name.c_str();
    VYNlib_send_instance_t plain = VYNlib_send_create_v2(&create, nullptr);
    const int plain_port = vyn::tools::listening_port();
    create.name = odd_name.c_str();
    VYNlib_send_instance_t odd = VYNlib_send_create_v2(&create, nullptr);
    const std::vector<int> ports = vyn::tools::listening_ports();
    if (plain == nullptr || odd == nullptr || plain_port < 0 || ports.empty() || ports.back() == plain_port) {
        std::fprintf(stderr, "no senders\n");
        return 1;
    }
    // The second sender's socket is the latest descriptor.
    const int odd_port = ports.back();
    std::vector<VYNlib_recv_instance_t> receivers;
    for (int port : {plain_port, odd_port, plain_port}) {
        const std::string url = "127.0.0.1:" + std::to_string(port);
        VYNlib_recv_create_v3_t r;
        r.source.url = url.c_str();
        receivers.push_back(VYNlib_recv_create_v3(&r));
        if (receivers.back() == nullptr) {
            std::fprintf(stderr, "no receiver\n");
            return 1;
        }
    }
    const auto connect_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((VYNlib_send_get_no_connections(plain, 100) < 2 || VYNlib_send_get_no_connections(odd, 100) < 1) &&
           std::chrono::steady_clock::now() < connect_by) {
    }
    if (VYNlib_send_get_no_connections(plain, 0) < 2 || VYNlib_send_get_no_connections(odd, 0) < 1) {
        std::fprintf(stderr, "receivers did not connect\n");
        return 1;
    }

    std::vector<uint8_t> bytes, odd_bytes;
    std::vector<float> sound;
    const VYNlib_video_frame_v2_t odd_frame = undecodable(odd_bytes);
    // Every receiver shows a few pictures: the plain sender's, or in place of
    // the odd sender's the stand-in.
    int pictures[3] = {0, 0, 0};
    auto enough = [&] { return pictures[0] >= 3 && pictures[1] >= 3 && pictures[2] >= 3; };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int i = 0; !enough() && std::chrono::steady_clock::now() < until; ++i) {
        const VYNlib_video_frame_v2_t v = picture(bytes, i);
        VYNlib_send_send_video_v2(plain, &v);
        VYNlib_send_send_video_v2(plain, nullptr);  // the picture's bytes are reused
        VYNlib_send_send_video_v2(odd, &odd_frame);
        send_audio(plain, sound);
        for (std::size_t k = 0; k < receivers.size(); ++k) {
            VYNlib_video_frame_v2_t got;
            VYNlib_audio_frame_v3_t heard;
            const VYNlib_frame_kind_t kind = VYNlib_recv_capture_v3(receivers[k], &got, &heard, nullptr, 20);
            if (kind == VYNlib_frame_kind_video) {
                ++pictures[k];
                VYNlib_recv_free_video_v2(receivers[k], &got);
            } else if (kind == VYNlib_frame_kind_audio) {
                VYNlib_recv_free_audio_v3(receivers[k], &heard);
            }
        }
    }
    if (!enough()) {
        std::fprintf(stderr, "pictures came short: %d %d %d\n", pictures[0], pictures[1], pictures[2]);
        return 1;
    }
    // A last burst, so that the threads are busy as exit begins.
    for (int i = 0; i < 8; ++i) {
        VYNlib_send_send_video_v2(odd, &odd_frame);
        send_audio(plain, sound);
    }
    const VYNlib_video_frame_v2_t last = picture(bytes, 0);
    VYNlib_send_send_video_v2(plain, &last);
    return 0;
}
