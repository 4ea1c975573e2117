/*
 * Receiver frames go in at one end and the application's captures come out at the other, with no
 * method holding the video lock and the audio lock together. A video frame is shared by the queue,
 * the current slot and the held list, and goes back to the receiver when the last of them lets go.
 * Audio is resampled on arrival into pooled planar blocks and follows state_: 0 only counts, 1
 * waits for a push, 2 has been pushed to since the last capture, 3 has been captured from since
 * the last push. The drift correction is worked out on pushes in states 1 and 3.
 */
#include "recv/sync/frame_sync.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/threads/thread_naming.h"
#include "recv/sync/media_limits.h"

namespace vyn::reference::recv {

namespace {

// The cut is made just before a push, so the 34th frame leaves 17 queued: the 16 newest and
// itself.
constexpr std::size_t video_queue_cut_at = 33, video_queue_cut_to = 16;

// Rounded to the nearest 100 ns unit: 480 samples at 48000 give 100000. The product is taken in 64
// bits, as 480000 samples would already overflow 32.
std::int64_t samples_duration(std::int64_t samples, std::int64_t rate) { return (samples * 10000000 + rate / 2) / rate; }

// The copy is owned by whoever holds the pointer and must go through delete[], in release_record
// or free_audio.
void copy_metadata(char*& to, const char* from) {
    to = nullptr;
    if (from == nullptr) return;
    const std::size_t n = std::strlen(from) + 1;
    to = new char[n];
    std::memcpy(to, from, n);
}

}  // namespace

frame_sync::frame_sync(receiver_calls& receiver, bool start_thread) : receiver_(receiver) {
    audio_queue_.reserve(64);
    held_.reserve(16);
    if (start_thread) thread_ = std::thread([this] { thread_main(); });
}

frame_sync::~frame_sync() {
    // The thread has to be joined before the queues are emptied, or it could push another frame
    // into them.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    {
        std::unique_lock<std::shared_mutex> hold(video_lock_);
        video_queue_.clear();
        held_.clear();
        current_.reset();
    }
    std::unique_lock<std::shared_mutex> hold(audio_lock_);
    clear_audio_queue();
    audio_pool_.drain();
}

void frame_sync::thread_main() {
    set_thread_name("fsync");
    while (!stop_) {
        VYNlib_video_frame_v2_t video;
        VYNlib_audio_frame_v2_t audio;
        const int kind = receiver_.capture_v2(&video, &audio, 500);
        if (kind == VYNlib_frame_kind_video) push_video(video);
        else if (kind == VYNlib_frame_kind_audio) push_audio(audio);
    }
}

// ---- video

void frame_sync::push_video(const VYNlib_video_frame_v2_t& frame) {
    shared_frame wrapped = std::allocate_shared<video_frame>(video_pool_, receiver_, frame);
    std::unique_lock<std::shared_mutex> hold(video_lock_);
    if (video_queue_.size() >= video_queue_cut_at)
        while (video_queue_.size() > video_queue_cut_to) video_queue_.pop_front();
    video_queue_.push_back(std::move(wrapped));
}

void frame_sync::capture_video(VYNlib_video_frame_v2_t& frame, int field_type) {
    std::unique_lock<std::shared_mutex> hold(video_lock_);
    int t = field_type;
    // Interleaved requests are served as alternating single fields, 2 first and then 3. A request
    // of another type sets the toggle back, so the next interleaved one starts with 2 again.
    if (t == VYNlib_field_format_interleaved) {
        field_toggle_ = field_toggle_ == 3 ? 2 : 3;
        t = int(field_toggle_);
    } else {
        field_toggle_ = 3;
    }
    const std::size_t keep = t == VYNlib_field_format_progressive ? 2 : 4;
    while (video_queue_.size() > keep) video_queue_.pop_front();
    const bool field = t == 2 || t == 3;
    const int other = t == 2 ? 3 : 2;
    // For a field request, leading fields of the other kind are skipped only while three or more
    // frames wait. With t = 2, a queue of 3, 2, 3 loses its first and yields the 2, while a queue
    // of 3, 2 stays as it is and the current frame repeats.
    if (field)
        while (video_queue_.size() >= 3 && video_queue_.front()->frame.field_format == other) video_queue_.pop_front();
    if (!video_queue_.empty() && !(field && video_queue_.front()->frame.field_format == other)) {
        current_ = std::move(video_queue_.front());
        video_queue_.pop_front();
    }
    // Nothing has been shown yet, so the caller gets an all-zero frame and no held entry is made
    // for it.
    if (!current_) {
        std::memset(static_cast<void*>(&frame), 0, sizeof frame);
        return;
    }
    // Each capture adds an entry, also when the frame repeats, so a picture captured twice needs
    // two free_video calls. The caller's struct shares the pixel pointer, and this entry keeps
    // those pixels alive.
    held_.push_back(current_);
    frame = current_->frame;
    // A repeated field of the other kind is reported as the one asked for, so that the caller sees
    // the alternation it expects.
    if (field && (frame.field_format == 2 || frame.field_format == 3)) frame.field_format = VYNlib_field_format_t(t);
}

void frame_sync::free_video(const VYNlib_video_frame_v2_t& frame) {
    shared_frame last;  // destroyed after the lock is let go: the frame may go back to the receiver
    std::unique_lock<std::shared_mutex> hold(video_lock_);
    for (std::size_t i = 0; i < held_.size(); ++i) {
        // The data pointer identifies the frame, since the caller may have been given a changed
        // field_format. One entry is removed per call, and a pointer that is not held is ignored.
        if (held_[i]->frame.data != frame.data) continue;
        last = std::move(held_[i]);
        held_[i] = std::move(held_.back());
        held_.pop_back();
        break;
    }
}

std::size_t frame_sync::queued_video() {
    std::unique_lock<std::shared_mutex> hold(video_lock_);
    return video_queue_.size();
}

// ---- audio

float* frame_sync::take_block(int channels, int samples) {
    // The sample bytes are rounded up to a multiple of 4096 before the extra is added: 2 channels
    // of 1000 floats are 8000 bytes, so 8192 + 35 are requested.
    const std::size_t bytes = ((std::size_t(channels) * std::size_t(samples) * 4 + 4095) & ~std::size_t(4095)) + 35;
    return static_cast<float*>(audio_pool_.acquire(bytes, 16));
}

void frame_sync::release_record(audio_record& record) {
    audio_pool_.release(record.data);
    delete[] record.metadata;
    record.data = nullptr;
    record.metadata = nullptr;
}

void frame_sync::clear_audio_queue() {
    for (auto& r : audio_queue_) release_record(r);
    audio_queue_.clear();
    queued_samples_ = 0;
    read_offset_ = 0;
}

// The depth to aim for, in output samples: three quarters of an input block or 2.1 times the
// largest recent request, whichever is more. Blocks of 1600 at equal rates with requests of 480
// give max(1200, 1008) = 1200.
double frame_sync::target_samples() const {
    // No audio yet means no input rate: the first term is left out then.
    const double per_frame = in_rate_ >= 1 ? double(in_samples_) / in_rate_ * 0.75 * out_rate_ : 0.0;
    return std::max(per_frame, 2.1 * max_request_);
}

void frame_sync::push_audio(VYNlib_audio_frame_v2_t& frame) {
    std::unique_lock<std::shared_mutex> hold(audio_lock_);
    if (!media_limits::audio_ok(frame.sample_rate, frame.channel_count, frame.sample_count) || frame.data == nullptr ||
        frame.channel_stride < frame.sample_count * 4) {
        receiver_.free_audio_v2(&frame);
        return;
    }
    // The input format is noted even while idle, because capture_audio falls back on it when asked
    // for rate or channels 0.
    in_rate_ = frame.sample_rate;
    in_channels_ = frame.channel_count;
    in_samples_ = frame.sample_count;
    if (state_ == 0) {
        idle_samples_ += frame.sample_count;
        receiver_.free_audio_v2(&frame);
        return;
    }
    // Captures have fallen behind or stopped: the whole queue goes and only counting continues
    // until the next valid capture sets state 1. The capacity test also keeps push_back from ever
    // reallocating.
    if (queued_samples_ > int(2 * target_depth_ + 0.5) || audio_queue_.size() == audio_queue_.capacity()) {
        clear_audio_queue();
        idle_samples_ = frame.sample_count;
        state_ = 0;
        receiver_.free_audio_v2(&frame);
        return;
    }
    if (state_ == 1 || state_ == 3) {
        const double target = target_samples();
        // An empty queue is primed with silence up to the target depth, its times set back so that
        // it ends where this frame begins.
        if (audio_queue_.empty()) {
            const int n = int(target + 0.5);
            if (n >= 1) {
                float* block = take_block(out_channels_, n);
                std::memset(block, 0, std::size_t(out_channels_) * std::size_t(n) * 4);
                const std::int64_t back = samples_duration(n, out_rate_);
                audio_queue_.push_back({out_rate_, out_channels_, n, frame.timecode - back, block, n * 4, nullptr,
                                        frame.timestamp - back});
                queued_samples_ += n;
            }
        }
        if (target > 0) {
            // The correction is nearly flat around the target and reaches at most 1 percent. At
            // half the target e = -0.5, s = -0.6875 and the adjustment is about -0.00325; the
            // input then counts as slower, more samples come out and the queue refills.
            const double e = std::clamp((queued_samples_ - target) / target, -1.0, 1.0);
            const double s = 1.5 * e - 0.5 * e * e * e;
            rate_adjust_ = 0.01 * s * s * s;
        }
        target_depth_ = target;
    }

    const unsigned shared_channels = unsigned(std::min(out_channels_, in_channels_));
    if (resampler_.channels() != shared_channels) resampler_ = vyn::audio::resampler(shared_channels);
    resampler_.set_rates(float((1 + rate_adjust_) * in_rate_), float(out_rate_));
    const int m = int(resampler_.output_frames_for(std::size_t(frame.sample_count)));
    // max_block_ never shrinks and is at least m, so the channels laid out m samples apart below
    // fit in the block.
    max_block_ = std::max({max_block_, m, frame.sample_count});

    float* block = take_block(out_channels_, max_block_);
    char* metadata;
    copy_metadata(metadata, frame.metadata);

    const std::size_t in_stride = std::size_t(frame.channel_stride) / 4;
    // For mono output the first two channels are mixed into the first, in the receiver's own
    // buffer, which is still ours until it is freed below. Further channels are dropped.
    if (frame.channel_count >= 2 && out_channels_ == 1)
        for (int i = 0; i < frame.sample_count; ++i)
            frame.data[i] = (frame.data[i] + frame.data[in_stride + std::size_t(i)]) * 0.707f;
    int produced = 0;
    for (int c = 0; c < out_channels_; ++c) {
        float* out = block + std::size_t(c) * std::size_t(m);
        // Channels present on both sides are resampled, a mono input is copied to the second
        // output channel, and the rest are silent. Channel 0 comes first, so the copy finds it
        // filled and its count stands for all.
        if (c < frame.channel_count) {
            vyn::audio::resampler::input_range in{frame.data + std::size_t(c) * in_stride,
                                                  frame.data + std::size_t(c) * in_stride + frame.sample_count};
            vyn::audio::resampler::output_range o{out, out + m};
            resampler_.process(unsigned(c), in, o, 1, 1);
            if (c == 0) produced = int(o.first - out);
        } else if (frame.channel_count == 1 && c == 1) {
            std::memcpy(out, block, std::size_t(m) * 4);
        } else {
            std::memset(out, 0, std::size_t(m) * 4);
        }
    }
    audio_queue_.push_back(
        {out_rate_, out_channels_, produced, frame.timecode, block, m * 4, metadata, frame.timestamp});
    queued_samples_ += produced;
    receiver_.free_audio_v2(&frame);
    state_ = 2;
}

void frame_sync::take_samples(float* out, int out_stride, int channels, int count) {
    int done = 0;
    while (done < count && !audio_queue_.empty()) {
        audio_record& r = audio_queue_.front();
        const int k = std::min(r.samples - read_offset_, count - done);
        if (out != nullptr)
            for (int c = 0; c < channels && c < r.channels; ++c)
                std::memcpy(out + std::size_t(c) * std::size_t(out_stride / 4) + done,
                            r.data + std::size_t(c) * std::size_t(r.channel_stride / 4) + read_offset_, std::size_t(k) * 4);
        done += k;
        queued_samples_ -= k;
        // A used-up record is released, including one of zero samples, so the loop always gets on.
        // Otherwise its times move with the offset: 480 samples taken at 48000 advance them by
        // 100000, and the next capture reports the right start.
        if (read_offset_ + k >= r.samples) {
            release_record(r);
            audio_queue_.erase(audio_queue_.begin());
            read_offset_ = 0;
        } else {
            read_offset_ += k;
            const std::int64_t advance = samples_duration(k, r.sample_rate);
            r.timecode += advance;
            r.timestamp += advance;
        }
    }
}

void frame_sync::capture_audio(VYNlib_audio_frame_v2_t& frame, int sample_rate, int channels, int samples) {
    std::unique_lock<std::shared_mutex> hold(audio_lock_);
    frame = VYNlib_audio_frame_v2_t{};
    const int r = sample_rate == 0 ? in_rate_ : sample_rate;
    const int c = channels == 0 ? in_channels_ : channels;
    const int n = samples;
    frame.sample_rate = r;
    frame.channel_count = c;
    // A refused request leaves data null and sample_count 0. That includes rate or channels 0
    // before any input has arrived.
    if (!media_limits::audio_ok(r, c, n)) return;

    // Queued blocks are already in the old output format and cannot be converted, so a change of
    // rate or channels starts over.
    if (r != out_rate_ || c != out_channels_) {
        out_rate_ = r;
        out_channels_ = c;
        clear_audio_queue();
        state_ = 1;
    } else if (state_ == 2) {
        // Audio has arrived since the last capture, so the largest request is measured afresh;
        // captures made between two pushes share one maximum.
        max_request_ = 0;
    }
    max_request_ = std::max(n, max_request_);
    max_block_ = std::max(n, max_block_);

    float* block = take_block(c, max_block_);
    frame.sample_count = n;
    frame.data = block;
    frame.channel_stride = n * 4;
    // The queue must hold more than the request: 480 queued for 480 wanted still gives silence,
    // with zero times, and consumes nothing. In state 1 silence goes out until a push arrives,
    // however much is queued.
    if (queued_samples_ <= n || state_ == 1) {
        if (queued_samples_ <= n) state_ = 1;
        std::memset(block, 0, std::size_t(c) * std::size_t(n) * 4);
        return;
    }
    frame.timecode = audio_queue_.front().timecode;
    frame.timestamp = audio_queue_.front().timestamp;
    // The first text among the records this capture draws on.
    int ahead = -read_offset_;
    // Counting starts at minus the read offset because that part of the front record is already
    // gone. The text moves to the caller's frame, and the null left behind keeps release_record
    // from deleting it.
    for (auto& rec : audio_queue_) {
        if (ahead >= n) break;
        if (rec.metadata != nullptr) {
            frame.metadata = rec.metadata;
            rec.metadata = nullptr;
            break;
        }
        ahead += rec.samples;
    }
    take_samples(block, n * 4, c, n);
    state_ = 3;
}

void frame_sync::free_audio(const VYNlib_audio_frame_v2_t& frame) {
    audio_pool_.release(frame.data);
    delete[] frame.metadata;
}

int frame_sync::audio_queue_depth() {
    std::unique_lock<std::shared_mutex> hold(audio_lock_);
    return state_ != 0 ? queued_samples_ : idle_samples_;
}

unsigned frame_sync::audio_state() {
    std::unique_lock<std::shared_mutex> hold(audio_lock_);
    return state_;
}

void frame_sync::reset() {
    {
        std::unique_lock<std::shared_mutex> hold(video_lock_);
        while (video_queue_.size() > 1) video_queue_.pop_front();
        // With a newer frame waiting, the old picture must not repeat; with none, it stays
        // available.
        if (video_queue_.size() == 1) current_.reset();
    }
    std::unique_lock<std::shared_mutex> hold(audio_lock_);
    if (out_rate_ != 0) {
        const int target = int(target_samples() + 0.5);
        const int excess = queued_samples_ - target;
        // The oldest samples above the target are dropped, and state 1 makes captures silent until
        // the next push.
        if (excess > 0) take_samples(nullptr, 0, 0, excess);
        state_ = 1;
    }
}

}  // namespace vyn::reference::recv
