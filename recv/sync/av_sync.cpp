/*
 * Cuts from the incoming audio the stretch that belongs to each video frame, by timestamp. A
 * thread captures audio and push_audio appends it to one sample queue per channel, with a parallel
 * list of blocks holding times and metadata. synchronize works out the sample range for a frame,
 * waits on cond_ if it has not arrived, and lets take copy it out and drop it from the queue.
 * mutex_ guards the queues, the blocks and the current format. Frames that synchronize fills go
 * back through free_audio.
 */
#include "recv/sync/av_sync.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/memory/block_pool.h"
#include "recv/sync/media_limits.h"

namespace vyn::reference::recv {

namespace {

constexpr std::int64_t units_per_second = 10000000;  // 100 ns
constexpr std::int64_t two_ms = 20000;

// Output blocks of every synchroniser of the process.
Processing::VYN::Plugins::Lib::memory::block_pool& output_pool() {
    static auto& pool = *new Processing::VYN::Plugins::Lib::memory::block_pool;  // never destroyed: threads left running at exit still use it
    return pool;
}

// Rounds to the nearest unit and needs a positive rate: 1600 samples at 48000 give 333333.
std::int64_t duration_of(std::int64_t samples, std::int64_t rate) { return (samples * units_per_second + rate / 2) / rate; }

// Moves t towards `seen` by 1/1024 of the difference (truncated towards zero).
std::int64_t smoothed(std::int64_t expected, std::int64_t seen) { return expected + (seen - expected + 512) / 1024; }

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

// Without the thread, the queue fills only through direct calls to push_audio.
av_sync::av_sync(receiver_calls& receiver, tick_source& clock, bool start_thread) : receiver_(receiver), ticks_(clock) {
    if (start_thread) thread_ = std::thread([this] { thread_main(); });
}

av_sync::~av_sync() {
    // The thread looks at the flag between captures, so the join waits for the one in progress.
    // The queue is cleared after that, when the thread can no longer push.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    clear_locked();
}

void av_sync::thread_main() {
    while (!stop_) {
        VYNlib_audio_frame_v3_t audio;
        const int kind = receiver_.capture_v3(nullptr, &audio, 250);
        if (kind == VYNlib_frame_kind_audio) {
            if (audio.fourcc == VYNlib_fourcc_FLTp) push_audio(audio);
            else audio_stopped();
            receiver_.free_audio_v3(&audio);
        } else if (kind == VYNlib_frame_kind_none) {
            audio_stopped();
        }
    }
}

// The caller holds mutex_. Blocks own their metadata, so it is deleted first; zero channels and a
// zero rate then mean that no format is known.
void av_sync::clear_locked() {
    for (auto& b : blocks_) delete[] b.metadata;
    blocks_.clear();
    channel_buffers_.clear();
    channels_ = 0;
    sample_rate_ = 0;
}

void av_sync::audio_stopped() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (channels_ == 0 && sample_rate_ == 0) return;
        clear_locked();
    }
    // A waiting synchronize wakes, finds no format and returns no_format instead of waiting for
    // its deadline.
    cond_.notify_all();
}

void av_sync::push_audio(const VYNlib_audio_frame_v3_t& frame) {
    if (!media_limits::audio_ok(frame.sample_rate, frame.channel_count, frame.sample_count) || frame.data == nullptr ||
        frame.channel_stride < frame.sample_count * 4)
        return;  // nothing to time or size it by
    const std::int64_t d = duration_of(frame.sample_count, frame.sample_rate);
    // A timestamp within one frame's duration of the expected time only nudges it, which evens out
    // jitter; a larger jump is taken as it is. With 1000000 expected and 1010240 seen, the start
    // becomes 1000010.
    const std::int64_t start = magnitude(frame.timestamp - audio_expected_) > d
                                   ? frame.timestamp
                                   : smoothed(audio_expected_, frame.timestamp);
    audio_expected_ = start + d;

    char* metadata = nullptr;
    if (frame.metadata != nullptr) {
        const std::size_t n = std::strlen(frame.metadata) + 1;
        metadata = new char[n];
        std::memcpy(metadata, frame.metadata, n);
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Queued samples share a single rate and channel count, so a change of either discards
        // what was queued.
        if (frame.channel_count != channels_ || frame.sample_rate != sample_rate_) {
            clear_locked();
            channels_ = frame.channel_count;
            sample_rate_ = frame.sample_rate;
            channel_buffers_.assign(std::size_t(channels_), {});
        }
        // Keeps about one second, dropping whole blocks from the front before the new one is
        // added. At 48000 with 48500 queued, the excess of 500 removes a block of 1024 and leaves
        // 47476.
        int excess = buffered() - sample_rate_;
        int dropped = 0;
        while (excess > 0 && !blocks_.empty()) {
            dropped += blocks_.front().samples;
            excess -= blocks_.front().samples;
            delete[] blocks_.front().metadata;
            blocks_.pop_front();
        }
        if (dropped > 0)
            for (auto& c : channel_buffers_) c.erase(c.begin(), c.begin() + std::min<std::size_t>(c.size(), std::size_t(dropped)));
        blocks_.push_back({start, frame.timecode, frame.sample_count, metadata});
        const float* planes = reinterpret_cast<const float*>(frame.data);
        for (int c = 0; c < channels_; ++c) {
            // Channels lie in separate planes, and the stride between them is in bytes, hence the
            // division by the size of a float.
            const float* p = planes + std::size_t(c) * std::size_t(frame.channel_stride / 4);
            channel_buffers_[std::size_t(c)].insert(channel_buffers_[std::size_t(c)].end(), p, p + frame.sample_count);
        }
    }
    cond_.notify_all();
}

// Needs mutex_ held, a block in the list and skip < end <= buffered(). Samples before skip are
// discarded along with those copied. The output planes are packed: with 2 channels and 800
// samples, the second starts at float 800 and the stride is 3200.
void av_sync::take(VYNlib_audio_frame_v3_t& audio, int skip, int end, std::int64_t timestamp, std::int64_t timecode) {
    const int count = end - skip;
    const std::size_t bytes = std::size_t(count) * std::size_t(channels_) * 4;
    float* out = static_cast<float*>(output_pool().acquire(bytes + 64, 8));
    for (int c = 0; c < channels_; ++c)
        std::memcpy(out + std::size_t(c) * std::size_t(count), channel_buffers_[std::size_t(c)].data() + skip,
                    std::size_t(count) * 4);
    audio.data = reinterpret_cast<std::uint8_t*>(out);
    audio.channel_stride = count * 4;
    audio.sample_count = count;
    audio.timestamp = timestamp;
    audio.timecode = timecode;
    audio.metadata = blocks_.front().metadata;
    // Ownership has passed to the caller's frame; without this, drop_front would delete the text
    // when the block is used up.
    blocks_.front().metadata = nullptr;
    drop_front(end);
    audio.channel_count = channels_;
    audio.sample_rate = sample_rate_;
}

// Shortens the sample queues and the block list by the same amount, so the front block's start
// still describes the first queued sample.
void av_sync::drop_front(int samples) {
    for (auto& c : channel_buffers_) c.erase(c.begin(), c.begin() + std::min<std::size_t>(c.size(), std::size_t(samples)));
    while (samples > 0 && !blocks_.empty()) {
        block& b = blocks_.front();
        if (b.samples <= samples) {
            samples -= b.samples;
            delete[] b.metadata;
            blocks_.pop_front();
        } else {
            // A partly used block moves its times forward: 480 samples at 48000 advance them by
            // 100000 units, which is 10 ms.
            const std::int64_t advance = duration_of(samples, sample_rate_);
            b.start += advance;
            b.timecode += advance;
            b.samples -= samples;
            samples = 0;
        }
    }
}

int av_sync::synchronize(const VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t& audio) {
    // audio is both request and result, so the wishes are read before its fields are cleared.
    const int asked = audio.sample_count;
    const int asked_rate = audio.sample_rate;
    audio.data = nullptr;
    audio.channel_stride = 0;
    audio.metadata = nullptr;
    audio.sample_count = 0;
    audio.timecode = 0;
    audio.timestamp = 0;

    std::unique_lock<std::mutex> hold(mutex_);
    auto format_problem = [&]() -> int {
        if (channels_ == 0 || sample_rate_ == 0) return no_format;
        if (asked_rate != 0 && asked_rate != sample_rate_) return other_rate;
        return 0;
    };
    if (video == nullptr) {
        if (const int p = format_problem()) return p;
        if (blocks_.empty()) return no_audio;
        // Without a video frame, the requested count is a ceiling; zero or a count beyond the
        // queue takes everything.
        const int count = asked > 0 && asked < buffered() ? asked : buffered();
        take(audio, 0, count, blocks_.front().start, blocks_.front().timecode);
        return ok;
    }

    if (!media_limits::frame_rate_ok(video->rate_numerator, video->rate_denominator)) return no_audio;
    // Field formats 2 and 3 double the rate and so halve the span. At 30000/1001 a full frame
    // lasts 333667 units, one of these 166833.
    const std::int64_t n = std::int64_t(video->rate_numerator) * (video->field_format == 2 || video->field_format == 3 ? 2 : 1);
    const std::int64_t frame_units = (std::int64_t(video->rate_denominator) * units_per_second + n / 2) / n;
    std::int64_t start, smooth_start;
    if (magnitude(video->timestamp - video_expected_) < frame_units) {
        // The range starts where the previous one ended, so successive frames neither skip nor
        // repeat audio; only the end follows the timestamp, through smoothing.
        start = video_expected_;
        smooth_start = smoothed(video_expected_, video->timestamp);
    } else {
        start = smooth_start = video->timestamp;
    }
    const std::int64_t end_time = smooth_start + frame_units;
    video_expected_ = end_time;
    // The wait lasts up to four frame spans, measured on the supplied clock.
    const std::int64_t deadline = ticks_.now() + 4 * frame_units * (ticks_per_second() / units_per_second);

    for (;;) {
        // Checked on each pass, because the format may change or vanish while the wait has the
        // mutex released.
        if (const int p = format_problem()) return p;
        if (!blocks_.empty()) {
            const std::int64_t first = blocks_.front().start;
            const std::int64_t delta = start - first;
            // The frame begins before the oldest queued audio, and waiting would only bring later
            // audio.
            if (delta < -two_ms) return no_audio;
            const std::int64_t rate = sample_rate_;
            // Within 2 ms the range starts at the first queued sample. Beyond that the offset is
            // rounded to a sample: 100000 units at 48000 skip 480.
            const std::int64_t skip = delta <= two_ms ? 0 : (delta * rate + 5000000) / units_per_second;
            if (skip < buffered()) {
                std::int64_t end = ((end_time - first) * rate + 5000000) / units_per_second;
                const std::int64_t tolerance = (5000000 + rate * two_ms) / units_per_second;
                int result = ok;
                if (asked > 0) {
                    // The requested count wins if it ends within 2 ms of the computed end, 96
                    // samples at 48000: with 1602 computed and 1600 asked, 1600 are given.
                    // Otherwise the computed range stands and the result says so.
                    if (magnitude(end - (skip + asked)) <= tolerance) end = skip + asked;
                    else result = ok_other_count;
                }
                if (end <= skip) return no_audio;
                if (end <= buffered()) {
                    // The frame carries the video's timestamp, and the block's timecode is shifted
                    // by the same distance from its start.
                    take(audio, int(skip), int(end), video->timestamp, blocks_.front().timecode + (video->timestamp - first));
                    return result;
                }
            }
        }
        if (ticks_.now() >= deadline) return no_audio;
        // Releases the mutex so that push_audio can add samples; the short limit lets the deadline
        // be checked even when no audio arrives.
        cond_.wait_for(hold, std::chrono::milliseconds(8));
    }
}

// Only for frames filled by take: the samples return to the shared output pool, while the metadata
// came from new[] in push_audio.
void av_sync::free_audio(const VYNlib_audio_frame_v3_t& audio) {
    output_pool().release(audio.data);
    delete[] audio.metadata;
}

}  // namespace vyn::reference::recv
