// A facility on one sender: receiving hosts in namespaces of their own, each
// with several processes full of find instances and receiver handles, all
// following the sender's host through "vyn.networks.ips" alone (multicast
// DNS does not pass). Every find instance lists the source, every receiver
// of its small picture gets frames, and each process holds one connection
// to the host's source list for all its finders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"
#include "support/ns_child.h"
#include "vyn.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int receivers_per_process = 20;
constexpr int finders_per_process = 40;
constexpr auto time_to_serve = 90s;
#else
constexpr int receivers_per_process = 100;
constexpr int finders_per_process = 150;
constexpr auto time_to_serve = 60s;
#endif
constexpr int hosts = 3;
constexpr int processes_per_host = 2;
constexpr const char* source_name = "FACILITY (wall)";
// A receiver is served once it got this many frames of the picture.
constexpr int frames_to_serve = 5;

// The sender: a 64x36 picture at 25 frames a second while it lives.
class small_picture_sender {
public:
    small_picture_sender() {
        VYNlib_send_create_t create;
        create.name = "wall";
        sender_ = VYNlib_send_create_v2(&create, R"({"vyn.machinename":"FACILITY"})");
        if (!sender_) return;
        picture_.assign(64 * 36 * 2, 0x80);
        thread_ = std::thread([this] {
            for (std::uint8_t shade = 16; !stop_; ++shade) {
                for (std::size_t i = 1; i < picture_.size(); i += 2) picture_[i] = shade;
                VYNlib_video_frame_v2_t v;
                v.width = 64;
                v.height = 36;
                v.rate_numerator = 25;
                v.rate_denominator = 1;
                v.data = picture_.data();
                v.stride = 64 * 2;
                VYNlib_send_send_video_v2(sender_, &v);  // paced at the frame rate
            }
        });
    }
    ~small_picture_sender() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (sender_) VYNlib_send_destroy(sender_);
    }
    bool ok() const { return sender_ != nullptr; }

private:
    VYNlib_send_instance_t sender_ = nullptr;
    std::vector<std::uint8_t> picture_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool lists_source(VYNlib_find_instance_t f) {
    uint32_t n = 0;
    const VYNlib_source_t* list = VYNlib_find_get_current_sources(f, &n);
    for (uint32_t i = 0; list && i < n; ++i)
        if (list[i].name && std::strcmp(list[i].name, source_name) == 0) return true;
    return false;
}

// This process's connections to a source-list service.
int own_source_list_connections() {
    FILE* out = ::popen("ss -Htnp state established '( dport = :5960 )'", "r");
    if (!out) return -1;
    const std::string mine = "pid=" + std::to_string(::getpid()) + ",";
    int n = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, out))
        if (std::strstr(line, mine.c_str())) ++n;
    ::pclose(out);
    return n;
}

// One receiving process: its find instances and receivers, until each has
// listed the source or got a frame. Prints its figures; 0 when all did.
int receiving_process(const std::string& host_address, int index) {
    const std::string json = "{\"vyn.networks.ips\":\"" + host_address + "\"}";
    const auto began = clock_type::now();
    std::vector<VYNlib_find_instance_t> finders;
    std::vector<VYNlib_recv_instance_t> receivers;
    for (int i = 0; i < finders_per_process; ++i) {
        VYNlib_find_create_t create;
        finders.push_back(VYNlib_find_create_v3(&create, json.c_str()));
    }
    for (int i = 0; i < receivers_per_process; ++i) {
        VYNlib_recv_create_v3_t create;
        create.source.name = source_name;
        create.bandwidth = VYNlib_recv_bandwidth_highest;
        const std::string name = "wall monitor " + std::to_string(index) + "." + std::to_string(i);
        create.receiver_name = name.c_str();
        receivers.push_back(VYNlib_recv_create_v4(&create, json.c_str()));
    }
    std::vector<bool> listed(finders.size());
    std::vector<int> frames(receivers.size());
    std::size_t listed_count = 0, served_count = 0;
    const auto end = began + time_to_serve;
    while (clock_type::now() < end && (listed_count < finders.size() || served_count < receivers.size())) {
        for (std::size_t i = 0; i < finders.size(); ++i)
            if (!listed[i] && finders[i] && lists_source(finders[i])) listed[i] = true, ++listed_count;
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            if (frames[i] >= frames_to_serve || !receivers[i]) continue;
            VYNlib_video_frame_v2_t v;
            if (VYNlib_recv_capture_v2(receivers[i], &v, nullptr, nullptr, 0) != VYNlib_frame_kind_video) continue;
            if (v.width == 64 && v.height == 36 && ++frames[i] == frames_to_serve) ++served_count;
            VYNlib_recv_free_video_v2(receivers[i], &v);
        }
        std::this_thread::sleep_for(50ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began).count();
    const int connections = own_source_list_connections();
    std::printf("process %d: %zu of %zu find instances listed the source, %zu of %zu receivers got %d frames, "
                "%lld ms; %d source-list connection(s)\n",
                index, listed_count, finders.size(), served_count, receivers.size(), frames_to_serve,
                static_cast<long long>(took), connections);
    for (auto r : receivers)
        if (r) VYNlib_recv_destroy(r);
    for (auto f : finders)
        if (f) VYNlib_find_destroy(f);
    if (listed_count != finders.size() || served_count != receivers.size()) return 1;
    return connections == 1 ? 0 : 2;  // 2: the finders of the process do not share
}

}  // namespace

TEST(Facility, AThousandFindersAndReceiversOnOneHostAreAllServed) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
    vyn::test::net_namespace sending("facsend");
    std::vector<std::unique_ptr<vyn::test::net_namespace>> receiving;
    std::vector<std::unique_ptr<vyn::test::veth_pair>> links;
    for (int h = 0; h < hosts; ++h) {
        const std::string subnet = "10.200." + std::to_string(140 + h) + ".";
        receiving.push_back(std::make_unique<vyn::test::net_namespace>("facrecv"));
        links.push_back(std::make_unique<vyn::test::veth_pair>(vyn::test::veth_end{&sending, subnet + "1/24", ""},
                                                               vyn::test::veth_end{receiving.back().get(), subnet + "2/24", ""}));
        ASSERT_TRUE(links.back()->ok());
        // Only the source list of the configured host can name the source.
        ASSERT_TRUE(receiving.back()->add_random_loss("input", 100, "udp dport 5353"));
        ASSERT_TRUE(receiving.back()->add_random_loss("output", 100, "udp dport 5353"));
    }
    vyn::test::ns_child sender(sending, []() -> vyn::test::ns_child::holder {
        auto s = std::make_shared<small_picture_sender>();
        if (!s->ok()) return nullptr;
        return s;
    });
    ASSERT_TRUE(sender.ok());

    // Every receiving process is forked here, one after another, while this
    // process runs no other thread: a child forked while another thread of
    // the parent holds an allocator's lock would wait on it for ever.
    std::vector<pid_t> children;
    for (int h = 0; h < hosts; ++h)
        for (int p = 0; p < processes_per_host; ++p) {
            const int index = h * processes_per_host + p;
            const std::string host = "10.200." + std::to_string(140 + h) + ".1";
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setns(receiving[h]->fd(), CLONE_NEWNET) != 0) ::_exit(254);
                const int rc = receiving_process(host, index);
                std::fflush(nullptr);
                ::_exit(rc);
            }
            children.push_back(child);
        }
    std::vector<int> status;
    for (pid_t child : children) {
        int s = 0;
        status.push_back(child > 0 && ::waitpid(child, &s, 0) == child && WIFEXITED(s) ? WEXITSTATUS(s) : -1);
    }
    for (std::size_t i = 0; i < status.size(); ++i) EXPECT_EQ(status[i], 0) << "process " << i;
    std::printf("%d find instances and %d receivers in %d processes\n", hosts * processes_per_host * finders_per_process,
                hosts * processes_per_host * receivers_per_process, hosts * processes_per_host);
}
