/*
 * Checks how video_frame_allocator sizes picture buffers, recycles them and gives each one back to
 * whoever made it. default_layout is compared with a table as a plain calculation, while the other
 * tests send frames from frame_of through allocate and then free, free_video_v2 or the destructor.
 * app_allocator and counting_app play the application's callbacks and keep track of live buffers,
 * so a test can tell theirs from the pool's. The swap and destruction tests rest on one rule: a
 * frame is freed by the pair that was in force when it was allocated, whatever is set later. These
 * callback objects are declared before the allocator because its destructor calls back into them.
 */
#include "recv/receiver/video_frame_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

using vyn::reference::recv::video_frame_allocator;

namespace {

// data is not set here; the tests read it after allocate has filled it in. A stride of 0 asks for
// the default one.
VYNlib_video_frame_v2_t frame_of(std::uint32_t fourcc, int w, int h, int stride = 0) {
    VYNlib_video_frame_v2_t f;
    f.fourcc = fourcc;
    f.width = w;
    f.height = h;
    f.stride = stride;
    f.metadata = nullptr;
    return f;
}

// stride_in is what the frame asks for; stride and bytes are the expected answers. For the
// compressed formats stride_in holds the size of the data instead of a row length.
struct layout_case {
    std::uint32_t fourcc;
    int width, height, stride_in;
    int stride;
    std::uint64_t bytes;
};

TEST(video_frame_allocator, default_layouts_by_fourcc) {
    // Rows are rounded up to 32 bytes: 1921 UYVY pixels need 3842 and get 3872, and 7 RGBX pixels
    // need 28 and get 32. UYVA adds an alpha plane at half the stride, 1936 * 2 rows = 3872.
    // Chroma sizes round up too, so 1081 rows of YV12 have 541 chroma rows. Compressed frames keep
    // their stride while the buffer is rounded: 1001 gives 1024 and 33 gives 64.
    const layout_case cases[] = {
        {VYNlib_fourcc_UYVY, 1920, 1080, 0, 3840, 3840ull * 1080},
        {VYNlib_fourcc_UYVY, 1921, 1080, 0, 3872, 3872ull * 1080},
        {VYNlib_fourcc_UYVA, 1921, 2, 0, 3872, 3872ull * 2 + 3872},
        {VYNlib_fourcc_P216, 1920, 1080, 0, 3840, 2ull * 3840 * 1080},
        {VYNlib_fourcc_PA16, 1920, 1080, 0, 3840, 3ull * 3840 * 1080},
        {VYNlib_fourcc_BGRA, 1920, 1080, 0, 7680, 7680ull * 1080},
        {VYNlib_fourcc_RGBX, 7, 3, 0, 32, 96},
        {VYNlib_fourcc_I420, 1919, 1080, 0, 1920, 1920ull * 1080 + 540ull * 960 * 2},
        {VYNlib_fourcc_YV12, 1920, 1081, 0, 1920, 1920ull * 1081 + 541ull * 960 * 2},
        {VYNlib_fourcc_NV12, 1920, 1080, 0, 1920, 2ull * 1920 * 1080},
        {VYNlib_fourcc_TQC2, 1920, 1080, 100000, 100000, 100000},
        {VYNlib_fourcc_H264, 1920, 1080, 1001, 1001, 1024},
        {VYNlib_FOURCC_PROTECTED(VYNlib_fourcc_hevc), 1920, 1080, 33, 33, 64},
    };
    for (const auto& c : cases) {
        // Both outputs start at values that no row expects, so a result that was never written
        // fails.
        int stride = -1;
        std::uint64_t bytes = 0;
        ASSERT_TRUE(video_frame_allocator::default_layout(c.fourcc, c.width, c.height, c.stride_in, stride, bytes))
            << std::hex << c.fourcc;
        EXPECT_EQ(stride, c.stride) << std::hex << c.fourcc << std::dec << " " << c.width;
        EXPECT_EQ(bytes, c.bytes) << std::hex << c.fourcc << std::dec << " " << c.width;
    }
}

TEST(video_frame_allocator, refuses_unknown_fourccs_and_sizes_out_of_range) {
    int stride;
    std::uint64_t bytes;
    EXPECT_FALSE(video_frame_allocator::default_layout(VYNlib_FOURCC('A', 'B', 'C', 'D'), 16, 16, 0, stride, bytes));
    EXPECT_FALSE(video_frame_allocator::default_layout(VYNlib_fourcc_UYVY, -2, 16, 0, stride, bytes));
    EXPECT_FALSE(video_frame_allocator::default_layout(VYNlib_fourcc_TQC2, 16, 16, -1, stride, bytes));
    // Both sides are positive, but the picture is not: a row takes 2^21 bytes and the three parts
    // of 2^20 rows come to 3 * 2^41 bytes, about 6.6 TB.
    EXPECT_FALSE(video_frame_allocator::default_layout(VYNlib_fourcc_PA16, 1 << 20, 1 << 20, 0, stride, bytes));

    video_frame_allocator a;
    auto f = frame_of(VYNlib_FOURCC('A', 'B', 'C', 'D'), 16, 16);
    // allocate reports true even for a format it refuses. The null data pointer is the sign of
    // failure, and such a frame is not counted as outstanding.
    EXPECT_TRUE(a.allocate(&f));
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(a.outstanding(), 0u);
}

TEST(video_frame_allocator, default_buffers_are_aligned_and_recycled) {
    video_frame_allocator a;
    auto f = frame_of(VYNlib_fourcc_UYVY, 1920, 1080);
    ASSERT_TRUE(a.allocate(&f));
    ASSERT_NE(f.data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.data) % 32, 0u);
    f.data[3840 * 1080 - 1] = 7;  // the whole picture is writable
    std::uint8_t* first = f.data;
    EXPECT_TRUE(a.free(&f));
    EXPECT_FALSE(a.free(&f));  // a second free is harmless
    auto g = frame_of(VYNlib_fourcc_UYVY, 1920, 1080);
    a.allocate(&g);
    // The pool hands the same buffer out again for the same size. The pointers can be compared
    // because nothing else was allocated in between.
    EXPECT_EQ(g.data, first);
    a.free_video_v2(&g);
}

// Stands in for an application that supplies its own memory. The callbacks are plain static
// functions, so the object reaches them through opaque; live holds the buffers made here and not
// yet released.
struct app_allocator {
    std::set<void*> live;
    int frees = 0;
    static bool allocate(void* opaque, VYNlib_video_frame_v2_t* f) {
        auto* self = static_cast<app_allocator*>(opaque);
        f->stride = f->width * 2;
        f->data = static_cast<std::uint8_t*>(std::malloc(std::size_t(f->stride) * std::size_t(f->height) + 1));
        self->live.insert(f->data);
        return true;
    }
    static void release(void* opaque, const VYNlib_video_frame_v2_t* f) {
        auto* self = static_cast<app_allocator*>(opaque);
        // erase returns 1 just for a buffer made here and not yet released. When it does not, the
        // assertion leaves the function before std::free can touch memory that came from
        // elsewhere.
        ASSERT_EQ(self->live.erase(f->data), 1u);
        std::free(f->data);
        ++self->frees;
    }
};

TEST(video_frame_allocator, swapped_callbacks_free_each_frame_through_its_own) {
    app_allocator app;
    video_frame_allocator a;
    auto old_frame = frame_of(VYNlib_fourcc_UYVY, 64, 4);
    a.allocate(&old_frame);
    a.set_callbacks(&app, &app_allocator::allocate, &app_allocator::release);
    auto new_frame = frame_of(VYNlib_fourcc_UYVY, 64, 4);
    a.allocate(&new_frame);
    EXPECT_EQ(app.live.count(new_frame.data), 1u);
    EXPECT_EQ(app.live.count(old_frame.data), 0u);
    // The application's callbacks are in force by now, yet this frame was made by the pool, so the
    // application's count has to stay at 0.
    a.free(&old_frame);  // through the pool's free
    EXPECT_EQ(app.frees, 0);
    // A pair with one null half counts as no callbacks at all. new_frame is still out and must go
    // back through release, although release is no longer set.
    a.set_callbacks(&app, &app_allocator::allocate, nullptr);  // one callback: defaults again
    a.free(&new_frame);
    EXPECT_EQ(app.frees, 1);
    auto pooled = frame_of(VYNlib_fourcc_UYVY, 64, 4);
    a.allocate(&pooled);
    EXPECT_EQ(app.live.count(pooled.data), 0u);
    a.free(&pooled);
}

TEST(video_frame_allocator, destruction_frees_outstanding_frames_through_their_callbacks) {
    app_allocator app;
    {
        // The inner scope ends the allocator before the checks, while app lives on to be called
        // from its destructor.
        video_frame_allocator a;
        a.set_callbacks(&app, &app_allocator::allocate, &app_allocator::release);
        for (int i = 0; i < 3; ++i) {
            auto f = frame_of(VYNlib_fourcc_UYVY, 32, 2);
            // f is lost at the end of each round, so from here on just the allocator knows these
            // buffers.
            a.allocate(&f);
        }
        a.set_callbacks(nullptr, nullptr, nullptr);
        auto pooled = frame_of(VYNlib_fourcc_UYVY, 32, 2);
        a.allocate(&pooled);
        // Three frames from the application and one from the pool are out. The destructor has to
        // sort them, which the count of 3 releases below confirms.
        EXPECT_EQ(a.outstanding(), 4u);
    }
    EXPECT_EQ(app.frees, 3);
    EXPECT_TRUE(app.live.empty());
}

TEST(video_frame_allocator, threads_allocate_and_free_at_once) {
    video_frame_allocator a;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&a] {
            for (int i = 0; i < 2000; ++i) {
                // Widths run from 64 to 288 in eight steps, strides from 128 to 576, so the
                // threads ask for different sizes at the same moment.
                auto f = frame_of(VYNlib_fourcc_UYVY, 64 + (i & 7) * 32, 8);
                a.allocate(&f);
                ASSERT_NE(f.data, nullptr);
                a.free_video_v2(&f);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(a.outstanding(), 0u);
}

// Keeps an atomic count instead of a set because several threads enter these callbacks at once
// without a lock.
struct counting_app {
    std::atomic<int> live{0};
    static bool allocate(void* opaque, VYNlib_video_frame_v2_t* f) {
        static_cast<counting_app*>(opaque)->live.fetch_add(1);
        f->stride = f->width * 2;
        f->data = static_cast<std::uint8_t*>(std::malloc(std::size_t(f->stride) * std::size_t(f->height)));
        return true;
    }
    static void release(void* opaque, const VYNlib_video_frame_v2_t* f) {
        static_cast<counting_app*>(opaque)->live.fetch_sub(1);
        std::free(f->data);
    }
};

TEST(video_frame_allocator, swaps_while_frames_come_and_go_free_each_through_its_maker) {
    counting_app app;
    {
        video_frame_allocator a;
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            for (int i = 0; !done; ++i) {
                // Odd rounds install the application's pair and even rounds remove it, so
                // allocations fall on either side while the users run.
                if (i % 2) a.set_callbacks(&app, &counting_app::allocate, &counting_app::release);
                else a.set_callbacks(nullptr, nullptr, nullptr);
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> users;
        for (int t = 0; t < 3; ++t)
            users.emplace_back([&a] {
                std::vector<VYNlib_video_frame_v2_t> held;
                for (int i = 0; i < 3000; ++i) {
                    auto f = frame_of(VYNlib_fourcc_UYVY, 32, 4);
                    a.allocate(&f);
                    held.push_back(f);
                    // Holding frames back lets swaps fall between an allocation and its free. The
                    // ninth frame pushes out the oldest, so each thread ends with 8, and 24 are
                    // left for the destructor.
                    if (held.size() > 8) {
                        a.free(&held.front());
                        held.erase(held.begin());
                    }
                }
                // The rest stays out for the destructor.
            });
        for (auto& t : users) t.join();
        // The users finish first, then the swapper is stopped and joined, so no thread uses the
        // allocator when it is destroyed at the end of the scope.
        done = true;
        swapper.join();
    }
    // An application frame freed by the pool would push the count up, and a pool frame freed by
    // the application would pull it down.
    EXPECT_EQ(app.live.load(), 0);
}

}  // namespace
