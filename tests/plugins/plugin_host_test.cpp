// The aggregate host: parts, merged sources, receiver routing, queries,
// registration, destruction, and plug-ins that call back from inside calls.
#include <gtest/gtest.h>

#include <thread>

#include "plugins/plugin_detection.h"
#include "plugins/plugin_handler.h"
#include "plugins/plugin_test_support.h"

namespace {

using namespace vyn::test;
using Processing::VYN::plugins::plugin_detection;

// A listener that counts.
struct counting_listener final : VYN_plugin_interface_v2::find_interface::find_changed_interface {
    // Atomic because changed can arrive from a plug-in's thread while the test reads the count.
    std::atomic<int> calls{0};
    void changed() override { calls.fetch_add(1); }
};

// A plug-in living in the test, for add_plugin.
struct local_plugin final : VYN_plugin_interface_v2 {
    bool valid = true;
    VYN_plugin_value_t answer = 0;
    bool is_valid() override { return valid; }
    recv_interface* get_recv_interface() override { return nullptr; }
    send_interface* get_send_interface() override { return nullptr; }
    find_interface* get_find_interface() override { return nullptr; }
    VYN_plugin_value_t query(VYN_plugin_value_t) override { return answer; }
};

// Provides no buffers and ignores what is committed. The tests need it only because a receiver
// without callbacks is refused.
struct null_callbacks final : VYN_recv_callbacks {
    void* alloc_video(const VYN_plugin_video_desc*, std::uint32_t*, std::uint32_t*, void**) override { return nullptr; }
    void* alloc_audio(const VYN_plugin_audio_desc*, std::uint32_t*, std::uint32_t*, void**) override { return nullptr; }
    void* alloc_metadata(const VYN_plugin_metadata_desc*, char**) override { return nullptr; }
    void commit_video(void*, bool, const VYN_plugin_video_desc*) override {}
    void commit_audio(void*, bool, const VYN_plugin_audio_desc*) override {}
    void commit_metadata(char*, bool, const VYN_plugin_metadata_desc*) override {}
    void connection_changed(bool) override {}
    void reserved() override {}
};

// Copies the names before releasing the list, which is given back only if there was one. The count
// starts at 99 so that a host failing to set it to 0 along with a null list is noticed. The
// pointer passed out through first may be compared afterwards but not read.
std::vector<std::string> listed(VYN_plugin_interface_v2::find_interface& find, const VYNlib_source_t** first = nullptr) {
    std::vector<std::string> names;
    std::uint32_t n = 99;
    const VYNlib_source_t* list = find.get_sources(&n);
    if (first) *first = list;
    for (std::uint32_t i = 0; list && i < n; ++i) names.emplace_back(list[i].name);
    if (list) find.release_sources();
    if (!list) EXPECT_EQ(n, 0u);
    return names;
}

// The second request comes from another thread, since a recursive lock would let the same thread
// in again and hide the fault. It also shows that the count pointer may be null.
TEST(plugin_host, no_plugins_lists_nothing_and_leaves_no_lock) {
    loaded_host h({});
    auto* find = h.host->get_find_interface();
    std::uint32_t n = 7;
    EXPECT_EQ(find->get_sources(&n), nullptr);
    EXPECT_EQ(n, 0u);
    // A lock left held would block this second call for ever.
    std::thread([&] { EXPECT_EQ(find->get_sources(nullptr), nullptr); }).join();
}

TEST(plugin_host, merged_list_is_rebuilt_only_after_a_change) {
    loaded_host h({"a", "nofind", "b"});
    h.state("a").sources = {{"A1", "x://a/1"}};
    // This plug-in has a source but no find part, so "never" appearing in a list would show that
    // it was asked all the same.
    h.state("nofind").has_find = false;
    h.state("nofind").sources = {{"never", "x://n/"}};
    h.state("b").sources = {{"B1", "x://b/1"}, {"B2", "x://b/2"}};
    // Nothing is asked of the plug-ins before the find part is.
    EXPECT_EQ(h.state("a").count_calls("get_sources"), 0);
    auto* find = h.host->get_find_interface();
    EXPECT_EQ(h.state("nofind").count_calls("add_changed_listener"), 0);
    const VYNlib_source_t* first = nullptr;
    const VYNlib_source_t* again = nullptr;
    EXPECT_EQ(listed(*find, &first), (std::vector<std::string>{"A1", "B1", "B2"}));
    EXPECT_EQ(listed(*find, &again), (std::vector<std::string>{"A1", "B1", "B2"}));
    // The same array is handed out twice: nothing changed in between, so the plug-ins are asked
    // just once for both listings.
    EXPECT_EQ(first, again);
    EXPECT_EQ(h.state("a").count_calls("get_sources"), 1);
    EXPECT_EQ(h.state("nofind").count_calls("get_sources"), 0);

    counting_listener l;
    find->add_changed_listener(&l);
    h.state("b").set_sources({{"B3", "x://b/3"}});
    EXPECT_EQ(l.calls, 1);
    // A1 is kept while both sources of b give way to the new one.
    EXPECT_EQ(listed(*find), (std::vector<std::string>{"A1", "B3"}));
    // A plug-in without sources answers null: release_sources is not called.
    h.state("a").set_sources({});
    const int releases = h.state("a").count_calls("release_sources");
    EXPECT_EQ(listed(*find), (std::vector<std::string>{"B3"}));
    EXPECT_EQ(h.state("a").count_calls("release_sources"), releases);
    EXPECT_EQ(h.state("a").outstanding_lists, 0);
    // The listener is a local declared after the host and is destroyed before it, so it must be
    // taken off first.
    find->remove_changed_listener(&l);
}

TEST(plugin_host, receivers_are_created_by_the_first_that_accepts_and_destroyed_by_it) {
    loaded_host h({"refuses", "empty", "first", "second"});
    h.state("refuses").accept_receivers = false;
    h.state("empty").create_true_without_instance = true;
    auto* recv = h.host->get_recv_interface();
    null_callbacks cb;
    // Starts out non-null so that the refused call can be seen to clear it.
    void* instance = reinterpret_cast<void*>(1);
    VYN_plugin_recv_settings no_callbacks{"n", "u", nullptr, 1, 0, 0, 0};
    EXPECT_FALSE(recv->create(&instance, &no_callbacks));
    EXPECT_EQ(instance, nullptr);
    EXPECT_FALSE(recv->create(&instance, nullptr));
    EXPECT_FALSE(recv->create(nullptr, &no_callbacks));
    // Missing settings or callbacks are turned down by the host itself, before the first plug-in
    // is asked.
    EXPECT_EQ(h.state("refuses").count_calls("recv_create"), 0);

    VYN_plugin_recv_settings settings{"Cam", "x://cam/", &cb, 1, 0, 0, 0};
    // The plug-ins are asked in order: refuses says no, empty says yes but leaves no instance,
    // first delivers one, and second is never reached. The host has to remember who made the
    // instance, as destroy gets nothing but the pointer.
    ASSERT_TRUE(recv->create(&instance, &settings));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(h.state("empty").count_calls("recv_create"), 1);  // true with null: the next is asked
    ASSERT_EQ(h.state("first").receivers.size(), 1u);
    EXPECT_EQ(h.state("first").receivers[0]->source_name, "Cam");
    EXPECT_EQ(h.state("second").count_calls("recv_create"), 0);
    recv->destroy(reinterpret_cast<void*>(0x1234));  // unknown: ignored
    recv->destroy(instance);
    EXPECT_EQ(h.state("first").count_calls("recv_destroy"), 1);
    recv->destroy(instance);  // no longer recorded
    EXPECT_EQ(h.state("first").count_calls("recv_destroy"), 1);
}

TEST(plugin_host, queries_and_registration) {
    loaded_host h({"Sample"});
    EXPECT_EQ(h.host->query_plugin("nobody", sample_plugin::sample_state_request), 0);
    EXPECT_NE(h.host->query(sample_plugin::sample_state_request), 0);
    // Plug-in names are matched without regard to case, while plugin_names further down returns
    // them as they were given.
    EXPECT_EQ(h.host->query_plugin("SAMPLE", sample_plugin::sample_state_request),
              h.host->query(sample_plugin::sample_state_request));

    auto invalid = std::make_shared<local_plugin>();
    invalid->valid = false;
    EXPECT_FALSE(h.host->add_plugin("local", invalid));
    EXPECT_FALSE(h.host->add_plugin("local", nullptr));
    auto good = std::make_shared<local_plugin>();
    good->answer = 77;
    EXPECT_FALSE(h.host->add_plugin("sAMPLE", good));  // taken, other case
    EXPECT_TRUE(h.host->add_plugin("local", good));
    EXPECT_FALSE(h.host->add_plugin("LOCAL", good));
    EXPECT_EQ(h.host->query_plugin("local", 5), 77);
    // A query without a name goes on to the next plug-in when one answers 0, so the 77 comes from
    // local.
    EXPECT_EQ(h.host->query(5), 77);  // the sample has no answer for 5
    EXPECT_EQ(h.host->plugin_names(), (std::vector<std::string>{"Sample", "local"}));
}

TEST(plugin_host, destruction_reports_left_listeners_once) {
    sample_plugin::state* state = nullptr;
    // The log and the listener live outside the inner block, so both still exist while the host is
    // destroyed and reports the listener left behind.
    log_capture log;
    counting_listener l;
    {
        loaded_host h({"p"});
        state = &h.state("p");
        auto* find = h.host->get_find_interface();
        find->add_changed_listener(&l);
        null_callbacks cb;
        void* instance = nullptr;
        VYN_plugin_recv_settings settings{"Cam", "", &cb, 1, 0, 0, 0};
        ASSERT_TRUE(h.host->get_recv_interface()->create(&instance, &settings));
        // The instance left is destroyed with the host (the sample plug-in
        // would otherwise free it itself when its root goes).
        EXPECT_EQ(state->count_calls("recv_destroy"), 0);
    }
    // The text is compared as written, so it has to stay in step with the host's message.
    EXPECT_EQ(log.count("[ERROR] Host application did nore remove all of it's find instances."), 1);
}

TEST(plugin_host, plugins_calling_changed_inside_every_call_do_not_deadlock) {
    loaded_host h({"a", "b"});
    for (const char* n : {"a", "b"}) {
        // Makes the plug-ins report a change from within the calls the host makes to them. A host
        // holding a lock that its change handling also needs would hang here.
        h.state(n).changed_inside_calls = true;
        h.state(n).sources = {{std::string("S") + n, "x://s/"}};
    }
    counting_listener l;
    h.host->add_changed_listener(&l);
    auto* find = h.host->get_find_interface();
    auto* recv = h.host->get_recv_interface();
    // Called for its effect alone: asking for the send part is one more call from which a change
    // may be reported.
    h.host->get_send_interface();
    std::atomic<bool> stop{false};
    std::thread plugin_thread([&] {
        while (!stop) h.state("b").tell_listeners();
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            null_callbacks cb;
            // Four threads with 200 rounds each list, create, destroy and query while another
            // thread keeps reporting changes, so calls from both directions meet.
            for (int i = 0; i < 200; ++i) {
                listed(*find);
                void* instance = nullptr;
                VYN_plugin_recv_settings settings{"Cam", "", &cb, 1, 0, 0, 0};
                if (recv->create(&instance, &settings)) recv->destroy(instance);
                h.host->query(1);
            }
        });
    // The callers are joined before stop is set, which keeps the changes coming through all of
    // their rounds.
    for (auto& c : callers) c.join();
    stop = true;
    plugin_thread.join();
    EXPECT_GT(l.calls, 0);
    EXPECT_EQ(listed(*find), (std::vector<std::string>{"Sa", "Sb"}));
    h.host->remove_changed_listener(&l);
}

TEST(plugin_host, the_handle_shares_one_host) {
    loaded_host h({"p"});
    // Neither handle is given a host, yet both reach the one already loaded and the same find
    // part.
    vyn_plugin_handler one, two;
    EXPECT_EQ(&one.host(), h.host.get());
    EXPECT_EQ(&two.host(), h.host.get());
    EXPECT_EQ(one.get_find_interface(), two.get_find_interface());
    EXPECT_NE(one.query_plugin("P", sample_plugin::sample_state_request), 0);
}

}  // namespace
