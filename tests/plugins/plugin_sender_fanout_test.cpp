// The sender fan-out: frames to every plug-in sender with consumers, one
// completion per frame after the last share, counts summed into flags.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "plugins/plugin_detection.h"
#include "plugins/plugin_test_support.h"
#include "support/counting_allocator.h"

VYN_COUNTING_OPERATOR_NEW()

namespace {

using namespace vyn::test;
using Processing::VYN::plugins::plugin_detection;
using send_inst = VYN_plugin_interface_v2::send_interface::send_inst_interface;


struct owner_callbacks final : VYN_plugin_interface_v2::send_interface::send_data_callbacks_type {
    std::mutex lock;
    std::vector<std::vector<std::uint32_t>> tally, connections;
    std::vector<void*> data;
    void on_data(void* v) override {
        std::lock_guard<std::mutex> hold(lock);
        data.push_back(v);
    }
    void on_tally(std::uint32_t a, std::uint32_t b) override {
        std::lock_guard<std::mutex> hold(lock);
        tally.push_back({a, b});
    }
    void on_connections(std::uint32_t a, std::uint32_t b, std::uint32_t c) override {
        std::lock_guard<std::mutex> hold(lock);
        connections.push_back({a, b, c});
    }
};

struct counted_completion final : VYN_send_async_completion {
    std::atomic<int> calls{0};
    void completed() override { calls.fetch_add(1); }
};

// A video frame record: only the stream kind at byte 12 is read.
struct video_frame {
    std::uint8_t bytes[72] = {};
    explicit video_frame(std::uint32_t kind) { std::memcpy(bytes + 12, &kind, 4); }
};

send_inst* make_parent(plugin_detection& host, owner_callbacks& cb, VYN_plugin_value_t context = 42) {
    VYN_plugin_send_settings settings{context, &cb};
    send_inst* parent = reinterpret_cast<send_inst*>(1);
    EXPECT_TRUE(host.get_send_interface()->create(&parent, &settings));
    return parent;
}

TEST(plugin_sender_fanout, create_fails_without_an_accepting_sender) {
    owner_callbacks cb;
    {
        loaded_host h({"a"});
        h.state("a").has_send = false;
        send_inst* parent = reinterpret_cast<send_inst*>(1);
        VYN_plugin_send_settings settings{0, &cb};
        EXPECT_FALSE(h.host->get_send_interface()->create(&parent, &settings));
        EXPECT_EQ(parent, nullptr);
    }
    {
        loaded_host h({"a", "b"});
        h.state("a").accept_senders = h.state("b").accept_senders = false;
        auto* send = h.host->get_send_interface();
        send_inst* parent = reinterpret_cast<send_inst*>(1);
        VYN_plugin_send_settings settings{0, &cb};
        EXPECT_FALSE(send->create(&parent, &settings));
        EXPECT_EQ(parent, nullptr);
        VYN_plugin_send_settings no_callbacks{0, nullptr};
        EXPECT_FALSE(send->create(&parent, &no_callbacks));
        EXPECT_EQ(h.state("a").count_calls("send_create"), 1);
    }
}

TEST(plugin_sender_fanout, frames_reach_senders_with_consumers_and_complete_once_after_the_last) {
    loaded_host h({"a", "b"});
    owner_callbacks cb;
    send_inst* parent = make_parent(*h.host, cb);
    auto& a = h.sender("a");
    auto& b = h.sender("b");
    EXPECT_EQ(a.context, 42);
    a.callbacks->on_connections(1, 1, 1);
    b.callbacks->on_connections(2, 0, 0);  // no kind-1 video, no audio

    h.state("a").hold_completions = h.state("b").hold_completions = true;
    counted_completion done;
    video_frame kind0(0);
    parent->send_video(kind0.bytes, &done);
    EXPECT_EQ(a.video, 1);
    EXPECT_EQ(b.video, 1);
    a.held.at(0)->completed();
    EXPECT_EQ(done.calls, 0);
    b.held.at(0)->completed();
    EXPECT_EQ(done.calls, 1);

    // Kind 1 and audio: b completes its share at once, never sees them.
    struct row {
        const char* what;
        std::function<void(VYN_send_async_completion*)> send;
        int a_gets, b_gets;
    };
    video_frame kind1(1), kind7(7);
    const std::vector<row> rows = {
        {"video kind 1", [&](VYN_send_async_completion* c) { parent->send_video(kind1.bytes, c); }, 1, 0},
        {"audio", [&](VYN_send_async_completion* c) { parent->send_audio("audio", c); }, 1, 0},
        {"metadata, whatever the counts", [&](VYN_send_async_completion* c) { parent->send_metadata("m", c); }, 1, 1},
        {"video of another kind", [&](VYN_send_async_completion* c) { parent->send_video(kind7.bytes, c); }, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        a.held.clear();
        b.held.clear();
        const int a_before = a.video + a.audio + a.metadata, b_before = b.video + b.audio + b.metadata;
        counted_completion c;
        r.send(&c);
        EXPECT_EQ(a.video + a.audio + a.metadata - a_before, r.a_gets);
        EXPECT_EQ(b.video + b.audio + b.metadata - b_before, r.b_gets);
        for (auto* held : a.held) held->completed();
        for (auto* held : b.held) held->completed();
        EXPECT_EQ(c.calls, 1);
    }
    // A null completion: fanned out, nothing reported.
    parent->send_metadata("m", nullptr);
    EXPECT_TRUE(a.held.empty() && b.held.empty());
    h.state("a").hold_completions = h.state("b").hold_completions = false;

    int dummy = 0;
    a.callbacks->on_data(&dummy);
    EXPECT_EQ(cb.data, std::vector<void*>{&dummy});
    h.host->get_send_interface()->destroy(parent);
    EXPECT_EQ(h.state("a").count_calls("send_destroy"), 1);
    EXPECT_EQ(h.state("b").count_calls("send_destroy"), 1);
}

TEST(plugin_sender_fanout, counts_are_summed_and_reported_as_flags) {
    loaded_host h({"a", "b"});
    owner_callbacks cb;
    send_inst* parent = make_parent(*h.host, cb);
    auto& a = h.sender("a");
    auto& b = h.sender("b");
    a.callbacks->on_tally(1, 0);
    b.callbacks->on_tally(0, 2);
    a.callbacks->on_tally(0, 0);
    a.callbacks->on_tally(0, 0);  // unchanged: no call
    using v = std::vector<std::vector<std::uint32_t>>;
    EXPECT_EQ(cb.tally, (v{{1, 0}, {1, 1}, {0, 1}}));
    a.callbacks->on_connections(0, 3, 0);
    b.callbacks->on_connections(0, 1, 5);
    a.callbacks->on_connections(0, 0, 0);
    EXPECT_EQ(cb.connections, (v{{0, 1, 0}, {0, 1, 1}, {0, 1, 1}}));
    h.host->get_send_interface()->destroy(parent);
}

TEST(plugin_sender_fanout, a_parent_keeps_the_host_and_its_libraries) {
    owner_callbacks cb;
    send_inst* parent = nullptr;
    plugin_detection* seen = nullptr;
    {
        loaded_host h({"a"});
        parent = make_parent(*h.host, cb);
        h.sender("a").callbacks->on_connections(1, 0, 0);
        seen = h.host.get();
    }
    // The test's share is gone; the parent's keeps the sample library loaded.
    counted_completion c;
    video_frame f(0);
    parent->send_video(f.bytes, &c);
    EXPECT_EQ(c.calls, 1);
    seen->destroy(parent);
}

TEST(plugin_sender_fanout, concurrent_senders_and_completing_plugin_threads_complete_each_frame_once) {
    loaded_host h({"a", "b"});
    owner_callbacks cb;
    send_inst* parent = make_parent(*h.host, cb);
    h.sender("a").callbacks->on_connections(1, 1, 1);
    h.sender("b").callbacks->on_connections(1, 0, 1);
    h.state("b").hold_completions = true;
    constexpr int threads = 4, frames = 1500;
    std::vector<counted_completion> done(threads * frames);
    std::atomic<int> senders_left{threads};
    std::thread completer([&] {
        auto& st = h.state("b");
        for (;;) {
            std::vector<VYN_send_async_completion*> take;
            {
                std::lock_guard<std::mutex> hold(st.lock);
                take.swap(h.sender("b").held);
            }
            for (auto* c : take) c->completed();
            if (take.empty() && senders_left == 0) {
                std::lock_guard<std::mutex> hold(st.lock);
                if (h.sender("b").held.empty()) return;
            }
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            video_frame kind0(0), kind1(1);
            for (int i = 0; i < frames; ++i) {
                auto* c = &done[t * frames + i];
                switch (i % 3) {
                    case 0: parent->send_video(kind0.bytes, c); break;
                    case 1: parent->send_video(kind1.bytes, c); break;
                    default: parent->send_audio("a", c); break;
                }
            }
            senders_left.fetch_sub(1);
        });
    for (auto& s : senders) s.join();
    completer.join();
    int wrong = 0;
    for (auto& c : done) wrong += c.calls != 1;
    EXPECT_EQ(wrong, 0);
    h.host->get_send_interface()->destroy(parent);
}

TEST(plugin_sender_fanout, no_heap_allocation_per_frame_after_warm_up) {
    ASSERT_TRUE(counting_installed());
    loaded_host h({"a", "b"});
    owner_callbacks cb;
    send_inst* parent = make_parent(*h.host, cb);
    h.sender("a").callbacks->on_connections(1, 1, 1);
    h.sender("b").callbacks->on_connections(1, 1, 1);
    video_frame f(0);
    counted_completion c;
    for (int i = 0; i < 50; ++i) parent->send_video(f.bytes, &c);
    constexpr int counted = 600;
    long allocations = 0;
    {
        counting_scope scope;
        for (int i = 0; i < counted; ++i) {
            parent->send_video(f.bytes, &c);
            parent->send_audio("a", &c);
        }
        allocations = scope.allocations();
    }
    // The pool lets one block in 256 go so that idle memory shrinks.
    EXPECT_LE(allocations, 2 * counted / 256 + 1);
    EXPECT_EQ(c.calls, 50 + 2 * counted);
    h.host->get_send_interface()->destroy(parent);
}

}  // namespace
