// A camera command from an application that set a German locale for its
// process: a child loads libvyn.so, switches to de_DE.UTF-8 and moves the
// camera of a stand-in sender run by this process, which must read the
// numbers with a decimal point.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/raw_sender_peer.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using vyn::test::raw_sender_peer;

namespace {

template <class F>
bool take(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

[[noreturn]] void child(const std::string& url) {
    int code = 1;
    void* lib = dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
    decltype(&VYNlib_recv_create_v3) create;
    decltype(&VYNlib_recv_get_no_connections) connections;
    decltype(&VYNlib_recv_ptz_recall_preset) recall;
    decltype(&VYNlib_recv_recording_set_audio_level) level;
    decltype(&VYNlib_recv_destroy) destroy;
    if (lib != nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && take(lib, "VYNlib_recv_create_v3", create) &&
        take(lib, "VYNlib_recv_get_no_connections", connections) &&
        take(lib, "VYNlib_recv_ptz_recall_preset", recall) &&
        take(lib, "VYNlib_recv_recording_set_audio_level", level) &&
        take(lib, "VYNlib_recv_destroy", destroy)) {
        VYNlib_recv_create_v3_t s;
        s.source.url = url.c_str();
        VYNlib_recv_instance_t r = create(&s);
        for (int i = 0; r != nullptr && i < 100 && connections(r) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (r != nullptr && recall(r, 3, 1.5f) && level(r, -6.25f)) code = 0;
        // Texts still queued at destroy are dropped: give them time to leave.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (r != nullptr) destroy(r);
    }
    _exit(code);
}

TEST(recv_command_application, numbers_leave_with_a_decimal_point_under_a_german_locale) {
    ASSERT_EQ(access(VYN_BINARY_DIR "/libvyn.so", R_OK), 0) << "libvyn.so is not built";
    if (geteuid() == 0)
        (void)std::system("locale -a | grep -qix 'de_DE.utf-\\?8' || localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1");
    if (std::system("locale -a | grep -qix 'de_DE.utf-\\?8'") != 0)
        GTEST_SKIP() << "locale de_DE.UTF-8 missing (scripts/deps provides it as root)";
    raw_sender_peer peer;
    ASSERT_TRUE(peer.listening());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child(peer.url());
    ASSERT_TRUE(peer.accept(10000));
    EXPECT_TRUE(peer.wait_for_text("<qor_ptz_recall_preset index=\"3\" speed=\"1.500000\"/>", 10000));
    EXPECT_TRUE(peer.wait_for_text("<qor_record_set_level level_dB=\"-6.250000\"/>", 10000));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
