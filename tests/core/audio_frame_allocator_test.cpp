/*
 * Checks which buffer an audio frame gets for its format and counts, and which allocator gives it
 * back. The tests fill a frame through a helper, pass it to allocate, then free it through the
 * same allocator object, watching the data pointer, the channel stride and the count of
 * outstanding buffers. A counting user allocator stands in for callbacks, so a test can see which
 * side made and released each buffer. Default buffers are measured through the block pool they
 * come from.
 */
#include "core/audio/audio_frame_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

using Processing::VYN::Plugins::Lib::memory::block_pool;
using vyn::reference::recv::audio_frame_allocator;

namespace {

// Works only for payloads from the default allocator, because it looks up the pool block behind
// the pointer. A buffer made by user_alloc comes from plain new and has no such block.
std::uint64_t block_capacity(const void* payload) {
    return block_pool::capacity_of(block_pool::block_of(payload));
}

// The data pointer starts null so that a test can tell whether allocate supplied a buffer. A
// stride of 0 suits the uncompressed rows, where allocate works the stride out itself.
VYNlib_audio_frame_v3_t frame_of(std::uint32_t fourcc, int samples, int channels, int stride = 0) {
    VYNlib_audio_frame_v3_t f;
    f.fourcc = fourcc;
    f.sample_count = samples;
    f.channel_count = channels;
    f.channel_stride = stride;
    f.data = nullptr;
    return f;
}

// A user allocator that counts what it is asked for.
struct user_alloc {
    std::atomic<int> allocs{0}, frees{0};
    std::vector<VYNlib_audio_frame_v3_t> freed;  // views seen by free
    // Guards the vector of views; the two counters are atomic and need no lock.
    std::mutex m;

    // Hands out 64 bytes whatever the frame asks for, so tests using this allocator must not write
    // samples through the pointer.
    static bool allocate(void* self, VYNlib_audio_frame_v3_t* f) {
        static_cast<user_alloc*>(self)->allocs++;
        f->data = new std::uint8_t[64];
        return true;
    }
    // The view is copied before the buffer is deleted, so the data pointers kept in freed dangle
    // and only the other fields may be read later.
    static void free(void* self, const VYNlib_audio_frame_v3_t* f) {
        auto* u = static_cast<user_alloc*>(self);
        u->frees++;
        {
            std::lock_guard<std::mutex> hold(u->m);
            u->freed.push_back(*f);
        }
        delete[] f->data;
    }
};

TEST(AudioFrameAllocator, DefaultBufferSizes) {
    audio_frame_allocator a;
    auto planar = frame_of(VYNlib_fourcc_FLTp, 1001, 2);
    ASSERT_TRUE(a.allocate(&planar));
    ASSERT_NE(planar.data, nullptr);
    // 1001 float samples take 4004 bytes, rounded up to the next multiple of 64, which is 4032.
    // Two such planes make 8064, and the block's capacity is 51 bytes more.
    EXPECT_EQ(planar.channel_stride, 4032);
    EXPECT_EQ(block_capacity(planar.data), 8064u + 51u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planar.data) % 32, 0u);

    auto opus = frame_of(VYNlib_fourcc_Opus, 960, 2, 100);
    ASSERT_TRUE(a.allocate(&opus));
    ASSERT_NE(opus.data, nullptr);
    EXPECT_EQ(opus.channel_stride, 100);
    // For compressed audio the given stride is the size: 100 rounds up to 128, is not multiplied
    // by the two channels, and the stride field itself stays 100.
    EXPECT_EQ(block_capacity(opus.data), 128u + 51u);

    for (std::uint32_t fourcc : {VYNlib_fourcc_AAC, VYNlib_fourcc_AAC_protected, VYNlib_fourcc_Opus_protected}) {
        auto f = frame_of(fourcc, 0, 2, 10);
        a.allocate(&f);
        EXPECT_NE(f.data, nullptr) << fourcc;
        a.free(&f);
    }

    auto unknown = frame_of(VYNlib_FOURCC('P', 'C', 'M', ' '), 10, 2);
    // An unknown format still returns true, so callers must look at the data pointer to learn
    // whether they got memory. It leaves no record either: only the planar and Opus buffers count
    // as outstanding.
    EXPECT_TRUE(a.allocate(&unknown));
    EXPECT_EQ(unknown.data, nullptr);
    EXPECT_EQ(a.outstanding(), 2u);
    a.free(&planar);
    a.free(&opus);
    EXPECT_EQ(a.outstanding(), 0u);
}

TEST(AudioFrameAllocator, ReceivedCountsBeyondTheLimitsGetNoMemory) {
    audio_frame_allocator a;
    VYNlib_audio_frame_v3_t rows[] = {
        frame_of(VYNlib_fourcc_FLTp, INT_MAX, 64),   // wraps in 32-bit arithmetic
        frame_of(VYNlib_fourcc_FLTp, 48000, 100000),
        frame_of(VYNlib_fourcc_FLTp, -5, 2),
        frame_of(VYNlib_fourcc_Opus, 0, 2, -1),
        frame_of(VYNlib_fourcc_Opus, 0, 2, INT_MAX),
    };
    // As with an unknown format, refusal shows as a null pointer and not as a false return. In the
    // first row INT_MAX times 4 would wrap to -4 in 32 bits, so the size has to be checked in
    // wider arithmetic.
    for (auto& f : rows) {
        EXPECT_TRUE(a.allocate(&f));
        EXPECT_EQ(f.data, nullptr) << f.sample_count << " " << f.channel_count;
    }
    EXPECT_EQ(a.outstanding(), 0u);
}

TEST(AudioFrameAllocator, EachBufferIsFreedByTheAllocatorThatMadeIt) {
    user_alloc A, B;
    audio_frame_allocator a;
    a.set_callbacks(&A, &user_alloc::allocate, &user_alloc::free);
    auto f = frame_of(VYNlib_fourcc_FLTp, 10, 1);
    a.allocate(&f);
    a.set_callbacks(&B, &user_alloc::allocate, &user_alloc::free);
    // The callbacks now belong to B, yet the buffer must go back to A, since each record remembers
    // the free callback it was made with.
    a.free(&f);
    EXPECT_EQ(A.frees, 1);
    EXPECT_EQ(B.frees, 0);
    a.free(&f);  // twice: ignored
    EXPECT_EQ(A.frees, 1);

    // A null free callback brings the defaults back.
    a.set_callbacks(&B, &user_alloc::allocate, nullptr);
    auto g = frame_of(VYNlib_fourcc_FLTp, 10, 1);
    a.allocate(&g);
    EXPECT_EQ(B.allocs, 0);
    EXPECT_EQ(block_capacity(g.data), 64u + 51u);
    a.free(&g);
}

TEST(AudioFrameAllocator, DestructionFreesWhatIsStillOut) {
    user_alloc A;
    {
        audio_frame_allocator a;
        a.set_callbacks(&A, &user_alloc::allocate, &user_alloc::free);
        for (int i = 0; i < 3; ++i) {
            auto f = frame_of(VYNlib_fourcc_FLTp, 100, 2);
            a.allocate(&f);
        }
    }
    // The frames went out of scope without being freed, so the allocator releases them from its
    // own records. The callback gets a rebuilt view with a sample count of 0, not the original
    // frame of 100 samples.
    ASSERT_EQ(A.frees, 3);
    for (const auto& v : A.freed) {
        EXPECT_EQ(v.sample_rate, 48000);
        EXPECT_EQ(v.channel_count, 2);
        EXPECT_EQ(v.sample_count, 0);
        EXPECT_EQ(v.timecode, INT64_MAX);
        EXPECT_EQ(v.fourcc, VYNlib_fourcc_FLTp);
    }
}

TEST(AudioFrameAllocator, OlderFrameFormsAndMetadata) {
    user_alloc A;
    audio_frame_allocator a;
    a.set_callbacks(&A, &user_alloc::allocate, &user_alloc::free);

    VYNlib_audio_frame_v2_t v2;
    char* text = new char[8];
    std::strcpy(text, "<a/>");
    v2.metadata = text;
    v2.data = nullptr;
    a.free_audio_v2(&v2);  // text deleted, no callback
    EXPECT_EQ(A.frees, 0);

    auto f = frame_of(VYNlib_fourcc_FLTp, 8, 1);
    a.allocate(&f);
    // This older form has no format field, so the view passed to the callback must have FLTp
    // filled in, while the sample count is carried over from the frame.
    VYNlib_audio_frame_t v1;
    v1.data = reinterpret_cast<float*>(f.data);
    v1.sample_count = 8;
    v1.channel_count = 1;
    a.free_audio_v1(&v1);
    ASSERT_EQ(A.frees, 1);
    EXPECT_EQ(A.freed[0].fourcc, VYNlib_fourcc_FLTp);
    EXPECT_EQ(A.freed[0].sample_count, 8);

    VYNlib_metadata_frame_t m;
    m.data = new char[4];
    audio_frame_allocator::free_metadata_frame(&m);
}

TEST(AudioFrameAllocator, AllocationsFromSeveralThreadsKeepEveryRecord) {
    audio_frame_allocator a;
    constexpr int threads = 4, each = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<VYNlib_audio_frame_v3_t> held;
            for (int i = 0; i < each; ++i) {
                auto f = frame_of(VYNlib_fourcc_FLTp, 64 + i % 5, 2);
                a.allocate(&f);
                held.push_back(f);
                // A third of the buffers go back at once and the rest wait until the loop ends, so
                // records are added and removed by four threads in mixed order. Each thread still
                // holds 1333 of its 2000 buffers when it starts the final frees.
                if (i % 3 == 0) {
                    a.free(&held.back());
                    held.pop_back();
                }
            }
            for (auto& f : held) a.free(&f);
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
