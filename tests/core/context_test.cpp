/*
 * Checks that holders of the library context share one instance, that the first holder builds it
 * and that the last one leaving ends it. The counted initialize and destroy calls act as one
 * further holder next to the objects. Context and counters belong to the whole process, so each
 * test must end without a live context, and the build counters are compared with their value at
 * the start.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/context/init_network.h"
#include "core/context/library_lifetime.h"
#include "core/context/vynlib_init.h"

using Processing::VYN::Plugins::Lib::network::details::init_network;

TEST(vynlib_init, concurrent_first_holders_build_exactly_one_context) {
    ASSERT_FALSE(vynlib_init::context_alive());
    for (int round = 0; round < 20; ++round) {
        const auto before = vynlib_init::contexts_built();
        const auto networks_before = init_network::built_count();
        // Each thread reports ready and then waits for go. Without this gate the first thread
        // could finish building before the others start, and there would be no race to test.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        // The slots exist before the threads start and each thread writes only its own, so the
        // vector needs no lock.
        std::vector<std::unique_ptr<vynlib_init>> holders(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (!go.load()) std::this_thread::yield();
                holders[i] = std::make_unique<vynlib_init>();
            });
        while (ready.load() < 8) std::this_thread::yield();
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(vynlib_init::contexts_built(), before + 1);
        EXPECT_EQ(init_network::built_count(), networks_before + 1);
        EXPECT_TRUE(vynlib_init::context_alive());
        // The last holder leaves here, so the next round has to build a new context.
        holders.clear();
        EXPECT_FALSE(vynlib_init::context_alive());
    }
}

TEST(vynlib_init, each_new_context_raises_the_open_file_limit_again) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 64) GTEST_SKIP() << "hard open-file limit too low to lower the soft one";
    // The second pass shows that the limit is raised for each context and not just once per
    // process.
    for (int i = 0; i < 2; ++i) {
        rlimit lowered = original;
        // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
        // again afterwards.
        lowered.rlim_cur = 32;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const auto before = vynlib_init::contexts_built();
        {
            vynlib_init object;
            rlimit now{};
            getrlimit(RLIMIT_NOFILE, &now);
            EXPECT_EQ(now.rlim_cur, original.rlim_max);
        }
        EXPECT_EQ(vynlib_init::contexts_built(), before + 1);
    }
    // The limit belongs to the process and would otherwise stay changed for later tests.
    setrlimit(RLIMIT_NOFILE, &original);
}

TEST(library_lifetime, counted_pairs_keep_one_holder) {
    ASSERT_EQ(vyn::library_initialize_count(), 0u);
    // With the count at zero a destroy must not take it below zero, or the next initialize would
    // start from a wrong number.
    vyn::library_destroy();  // without initialise: nothing
    EXPECT_EQ(vyn::library_initialize_count(), 0u);

    EXPECT_TRUE(vyn::library_initialize(true));
    EXPECT_TRUE(vyn::library_initialize(true));
    const auto built = vynlib_init::contexts_built();
    {
        vynlib_init object;  // shares the held context
        EXPECT_EQ(vynlib_init::contexts_built(), built);
    }
    // Two initialize calls need two destroy calls. The first only lowers the count and the second
    // gives up the holder.
    vyn::library_destroy();
    EXPECT_TRUE(vynlib_init::context_alive());
    vyn::library_destroy();
    EXPECT_FALSE(vynlib_init::context_alive());
    EXPECT_EQ(vyn::library_initialize_count(), 0u);
}

// The refused call must neither count nor build, because its caller has no reason to call destroy
// afterwards.
TEST(library_lifetime, an_unsupported_processor_counts_nothing) {
    EXPECT_FALSE(vyn::library_initialize(false));
    EXPECT_EQ(vyn::library_initialize_count(), 0u);
    EXPECT_FALSE(vynlib_init::context_alive());
}

TEST(library_lifetime, destroy_never_ends_a_live_objects_use) {
    ASSERT_TRUE(vyn::library_initialize(true));
    auto object = std::make_unique<vynlib_init>();
    // This gives up the library's own holder only. The object still holds the context, which ends
    // with the reset below.
    vyn::library_destroy();
    EXPECT_TRUE(vynlib_init::context_alive());
    object.reset();
    EXPECT_FALSE(vynlib_init::context_alive());
}
