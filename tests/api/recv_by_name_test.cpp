// A receiver given only a source's name, as an application sees it: two
// processes that load libvyn.so in hosts of their own, a sender made with
// the send exports in one and a receiver made with the receive exports in the
// other. The name is found through DNS-SD, or through the per-host source
// list of a host named in "vyn.networks.ips" when multicast does not pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "tests/support/find_library.h"
#include "tests/support/netns.h"
#include "tests/support/ns_child.h"
#include "vyn.h"

using namespace std::chrono_literals;
using vyn::test::library_built;

namespace {

template <class F>
bool take(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

// In its own process: a sender of the library that sends one metadata text
// every 50 ms while it lives.
class metadata_sender {
public:
    metadata_sender(const char* name, const char* json) {
        library_ = ::dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
        if (!library_ || !take(library_, "VYNlib_send_create_v2", create_) ||
            !take(library_, "VYNlib_send_send_metadata", send_) || !take(library_, "VYNlib_send_destroy", destroy_))
            return;
        VYNlib_send_create_t record;
        record.name = name;
        sender_ = create_(&record, json);
        if (!sender_) return;
        thread_ = std::thread([this] {
            char text[] = "<by_name/>";
            while (!stop_) {
                VYNlib_metadata_frame_t frame;
                frame.data = text;
                send_(sender_, &frame);
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~metadata_sender() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (sender_) destroy_(sender_);
    }
    bool ok() const { return sender_ != nullptr; }

private:
    void* library_ = nullptr;
    decltype(&VYNlib_send_create_v2) create_ = nullptr;
    decltype(&VYNlib_send_send_metadata) send_ = nullptr;
    decltype(&VYNlib_send_destroy) destroy_ = nullptr;
    VYNlib_send_instance_t sender_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

vyn::test::ns_child::holder sender_named(const char* name) {
    auto s = std::make_shared<metadata_sender>(name, R"({"vyn.machinename":"HOST-A"})");
    if (!s->ok()) return nullptr;
    return s;
}

// In the child: a receiver made with nothing but the name (and the JSON
// text) must deliver the sender's metadata within the time.
int receive_by_name(const char* name, const char* json, std::chrono::milliseconds limit = 10s) {
    void* library = ::dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
    decltype(&VYNlib_recv_create_v4) create = nullptr;
    decltype(&VYNlib_recv_capture_v2) capture = nullptr;
    decltype(&VYNlib_recv_free_metadata) free_metadata = nullptr;
    decltype(&VYNlib_recv_destroy) destroy = nullptr;
    CHILD_CHECK(library && take(library, "VYNlib_recv_create_v4", create) &&
                take(library, "VYNlib_recv_capture_v2", capture) &&
                take(library, "VYNlib_recv_free_metadata", free_metadata) &&
                take(library, "VYNlib_recv_destroy", destroy));
    VYNlib_recv_create_v3_t record;
    record.source.name = name;
    VYNlib_recv_instance_t receiver = create(&record, json);
    CHILD_CHECK(receiver);
    bool received = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!received && std::chrono::steady_clock::now() < end) {
        VYNlib_metadata_frame_t frame;
        if (capture(receiver, nullptr, nullptr, &frame, 250) != VYNlib_frame_kind_metadata) continue;
        received = frame.data && std::strcmp(frame.data, "<by_name/>") == 0;
        free_metadata(receiver, &frame);
    }
    destroy(receiver);
    CHILD_CHECK(received);
    return 0;
}

class RecvByName : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        if (!library_built()) GTEST_SKIP() << "libvyn.so is not built";
        ASSERT_TRUE(link.ok());
    }
    vyn::test::net_namespace senders{"rbnsend"}, receivers{"rbnrecv"};
    vyn::test::veth_pair link{{&senders, "10.205.1.1/24", ""}, {&receivers, "10.205.1.2/24", ""}};
};

}  // namespace

TEST_F(RecvByName, ReceiverGivenANameFindsTheSenderOfAnotherHost) {
    vyn::test::ns_child sender(senders, [] { return sender_named("named cam"); });
    ASSERT_TRUE(sender.ok());
    // Names are compared ignoring case.
    EXPECT_EQ(receivers.run_in_child([] { return receive_by_name("host-a (NAMED CAM)", nullptr); }), 0);
}

TEST_F(RecvByName, WithoutMulticastTheNameIsFoundInTheSourceListOfAConfiguredHost) {
    ASSERT_TRUE(receivers.add_random_loss("input", 100, "udp dport 5353"));
    ASSERT_TRUE(receivers.add_random_loss("output", 100, "udp dport 5353"));
    vyn::test::ns_child sender(senders, [] { return sender_named("listed cam"); });
    ASSERT_TRUE(sender.ok());
    EXPECT_NE(receivers.run_in_child([] { return receive_by_name("HOST-A (listed cam)", nullptr, 3s); }), 0)
        << "the name was found although multicast DNS cannot pass";
    EXPECT_EQ(receivers.run_in_child([] {
        return receive_by_name("HOST-A (listed cam)", R"({"vyn.networks.ips":"10.205.1.1"})");
    }), 0);
}
