// The receiver as an application sees it: a child process loads libvyn.so,
// takes the C interface from it and receives from a stand-in sender run by
// this process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/child_report.h"
#include "support/raw_sender_peer.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using vyn::test::raw_sender_peer;

namespace {

struct recv_api {
    decltype(&VYNlib_recv_create_v3) create;
    decltype(&VYNlib_recv_capture_v3) capture;
    decltype(&VYNlib_recv_free_metadata) free_metadata;
    decltype(&VYNlib_recv_send_metadata) send_metadata;
    decltype(&VYNlib_recv_get_no_connections) connections;
    decltype(&VYNlib_recv_destroy) destroy;
};

template <class F>
bool take(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// The child's whole life: one line of results on `fd`, then exit.
[[noreturn]] void child(int fd, const std::string& url) {
    std::string result = "load";
    void* lib = dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
    recv_api api{};
    if (lib != nullptr && take(lib, "VYNlib_recv_create_v3", api.create) && take(lib, "VYNlib_recv_capture_v3", api.capture) &&
        take(lib, "VYNlib_recv_free_metadata", api.free_metadata) &&
        take(lib, "VYNlib_recv_send_metadata", api.send_metadata) &&
        take(lib, "VYNlib_recv_get_no_connections", api.connections) && take(lib, "VYNlib_recv_destroy", api.destroy)) {
        VYNlib_recv_create_v3_t s;
        s.source.url = url.c_str();
        VYNlib_recv_instance_t r = api.create(&s);
        result = r == nullptr ? "create" : "";
        for (int i = 0; r != nullptr && i < 100; ++i) {
            VYNlib_metadata_frame_t m;
            const VYNlib_frame_kind_t k = api.capture(r, nullptr, nullptr, &m, 100);
            if (k != VYNlib_frame_kind_metadata) continue;
            result = m.data;
            api.free_metadata(r, &m);
            VYNlib_metadata_frame_t reply;
            reply.data = const_cast<char*>("<from_app/>");
            if (!api.send_metadata(r, &reply)) result += " send";
            if (api.connections(r) != 1) result += " connections";
            // Texts still queued at destroy are dropped: give the reply time
            // to leave, as an application that keeps capturing would.
            api.capture(r, nullptr, nullptr, nullptr, 300);
            break;
        }
        if (r != nullptr) api.destroy(r);
    }
    result += "\n";
    (void)!write(fd, result.data(), result.size());
    _exit(0);
}

TEST(recv_application_process, loads_the_library_and_receives) {
    ASSERT_EQ(access(VYN_BINARY_DIR "/libvyn.so", R_OK), 0) << "libvyn.so is not built";
    raw_sender_peer peer;
    ASSERT_TRUE(peer.listening());
    auto c = vyn::test::child_report::start([&](int fd) { child(fd, peer.url()); });
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(peer.accept(10000));
    ASSERT_TRUE(peer.wait_for_text("<vyn_tally "));
    ASSERT_TRUE(peer.send_metadata("<to_app n=\"1\"/>"));
    EXPECT_TRUE(peer.wait_for_text("<from_app/>"));
    bool exited = false;
    EXPECT_EQ(c.finish(exited), "<to_app n=\"1\"/>\n");
    EXPECT_TRUE(exited);
}

}  // namespace
