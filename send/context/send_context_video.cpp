// The video road through a send context: preparation and checks, timing,
// the send lock and the three jobs, keyframe bookkeeping of passthrough
// streams, and the send body that hands a frame to the engine.
#include <cstdio>
#include <cstring>

#include "codecs/framework/fourcc.h"
#include "core/logging/logger.h"
#include "send/context/send_context.h"

using namespace vyn::reference;
using namespace vyn::reference::send;
namespace codecs = Processing::VYN::Codecs;

// Keeps a passthrough frame's blocks alive while messages refer to them; the
// last release hands the frame back.
struct vynlib_send_context::frame_owner {
    // A plain pointer, used by the destructor when there is no completion, so the context must
    // outlive each message that still holds such an owner.
    vynlib_send_context* context;
    bool full;
    VYNlib_video_completion_t completion;
    void* opaque;
    // A copy, because the completion receives its address, possibly long after the sending call
    // has returned.
    VYNlib_video_frame_v2_t frame;
    // Spelled out: clang 14 does not build aggregates from make_shared's parentheses.
    frame_owner(vynlib_send_context* c, bool f, VYNlib_video_completion_t done, void* o,
                const VYNlib_video_frame_v2_t& fr)
        : context(c), full(f), completion(done), opaque(o), frame(fr) {}
    // There are two ways to hand a frame back. With a completion, job_body has freed the job
    // itself and this reports the frame; without one, this is what ends busy and wakes the waiting
    // sender. It takes job.lock, so the last share must not be released while that lock is held.
    ~frame_owner() {
        if (completion) {
            completion(opaque, &frame);
            return;
        }
        async_data_compressed& job = context->compressed_job_[full ? 1 : 0];
        {
            std::lock_guard<std::mutex> g(job.lock);
            job.busy = false;
        }
        job.idle.notify_all();
    }
};

namespace {

// Written once per late-keyframe episode.
constexpr const char* late_keyframe_text =
    "vyn: a keyframe asked for on the %s stream came late; quality changes are reported as slow until keyframes "
    "come in time again\n";

// The result depends on the type alone, so the full or proxy spelling of the caller's FourCC is
// lost here; send_video_body picks the stream by its full argument instead. The alpha variants
// share the status name of their base codec: a264 reports "h264" with alpha set.
uint32_t compressed_fourcc(colorspace_type type, const char*& name, bool& alpha) {
    using namespace codecs::fourcc;
    alpha = false;
    switch (type) {
        case colorspace_type::tqc0: name = "tqc0"; return TQC0;
        case colorspace_type::tqc2: name = "tqc2"; return TQC2;
        case colorspace_type::tqc7: name = "tqc7"; alpha = true; return TQC7;
        case colorspace_type::h264: name = "h264"; return H264;
        case colorspace_type::hevc: name = "h265"; return HEVC;
        case colorspace_type::a264: name = "h264"; alpha = true; return codecs::make_fourcc('A', '2', '6', '4');
        case colorspace_type::aevc: name = "h265"; alpha = true; return codecs::make_fourcc('A', 'E', 'V', 'C');
        default: name = ""; return 0;
    }
}

}  // namespace

void vynlib_send_context::send_video(const VYNlib_video_frame_v2_t* frame, const VYNlib_frame_scatter_t* scatter) {
    if (!frame) return flush();
    video_send(*frame, scatter, false);
}

void vynlib_send_context::send_video_async(const VYNlib_video_frame_v2_t* frame, const VYNlib_frame_scatter_t* scatter) {
    if (!frame) return flush();
    video_send(*frame, scatter, true);
}

void vynlib_send_context::set_video_async_completion(void* opaque, VYNlib_video_completion_t completion) {
    // Function and opaque pointer change together under the exclusive lock, and video_send reads
    // them under the shared one, so a mixed pair cannot be seen. Jobs already posted keep the pair
    // they were given.
    std::unique_lock<std::shared_mutex> g(completion_lock_);
    completion_ = completion;
    completion_opaque_ = opaque;
}

// The uncompressed job is done when its worker is, but a compressed job can stay busy after its
// body returns, until the last message lets go of the frame. Callers hold send_lock_ exclusively,
// which keeps new jobs from starting during the wait.
void vynlib_send_context::wait_jobs_idle() {
    async_worker::wait(uncompressed_job_.worker.get());
    for (async_data_compressed& job : compressed_job_) {
        std::unique_lock<std::mutex> g(job.lock);
        job.idle.wait(g, [&] { return !job.busy; });
    }
}

void vynlib_send_context::flush() {
    std::unique_lock<std::shared_mutex> g(send_lock_);
    wait_jobs_idle();
}

// Returns with send_lock_ still held, so from here until the caller lets go no other send can
// start and the uncompressed job may be refilled.
std::unique_lock<std::shared_mutex> vynlib_send_context::lock_uncompressed() {
    std::unique_lock<std::shared_mutex> g(send_lock_);
    wait_jobs_idle();
    return g;
}

// The header is checked first, so that a malformed frame can neither satisfy a keyframe request
// nor raise the keyframe count.
bool vynlib_send_context::accept_compressed(prepared_frame& p) {
    if (!compressed_frame_acceptable(p)) return false;
    keyframe_gate(p);
    return true;
}

// Needs state_lock_ held. The sender is not called from here; the flag asks keyframe_gate to do so
// once the lock is gone. late_noted_ is shared by both streams, so a timely keyframe on either one
// ends the episode.
void vynlib_send_context::clear_request_locked(int s, bool& tell_in_time) {
    if (late_noted_) {
        late_noted_ = false;
        tell_in_time = true;
    }
    keyframe_required_[s] = false;
    changed_locked();
}

void vynlib_send_context::keyframe_gate(const prepared_frame& p) {
    const int s = p.fourcc.full_stream ? full_stream : proxy_stream;
    bool tell_in_time = false, tell_slow = false;
    {
        std::lock_guard<std::mutex> g(state_lock_);
        // The other compressed types drop a pending request with any frame, whatever its header
        // says.
        if (!is_h264_family(p.fourcc.type)) {
            keyframe_required_[s] = false;
            return;
        }
        const bool key = compressed_keyframe_bit(p.descriptor);
        // Until one keyframe has been counted on either stream, a pending request is not measured
        // for lateness.
        const bool first = keyframes_[0] == 0 && keyframes_[1] == 0;
        if (!keyframe_required_[s] || first) {
            if (key) {
                if (keyframe_required_[s]) clear_request_locked(s, tell_in_time);
                ++keyframes_[s];
            }
        } else {
            const int64_t waited = ticks_->now() - keyframe_request_time_[s];
            // Measured in the units of ticks_->now(), the full stream is late from 100000001 and
            // the proxy stream from 150000001, so a wait of 120000000 is late for the first and
            // still in time for the second.
            const bool late = s == full_stream ? waited >= 100000001 : waited > 150000000;
            if (!late) {
                if (key) {
                    clear_request_locked(s, tell_in_time);
                    ++keyframes_[s];
                }
            } else {
                const bool first_late = !late_noted_;
                if (first_late) {
                    late_noted_ = true;
                    std::fprintf(stderr, late_keyframe_text, s == full_stream ? "full-quality" : "proxy");
                    tell_slow = true;
                }
                // A late keyframe answers the request but leaves late_noted_ set. The slow report
                // therefore stands until a later request is met in time through
                // clear_request_locked.
                if (key) {
                    keyframe_required_[s] = false;
                    changed_locked();
                    ++keyframes_[s];
                }
            }
        }
    }
    // Both calls are made after state_lock_ is released. At most one flag is set, since one
    // belongs to the timely paths and the other to the late one.
    if (sender_ && tell_in_time) sender_->set_q_change_slow(false);
    if (sender_ && tell_slow) sender_->set_q_change_slow(true);
}

void vynlib_send_context::note_dropped_video(const prepared_frame& p, const VYNlib_video_frame_v2_t& frame) {
    if (!p.reason || !rejections_.first(p.reason)) return;
    logger_->log(Processing::VYN::Config::log_warning,
                 "video frame dropped: %s (FourCC 0x%08x, %dx%d, stride %d, field format %d); later frames "
                 "dropped for this reason are not logged",
                 p.reason, unsigned(frame.fourcc), int(frame.width), int(frame.height), int(frame.stride),
                 int(field_format_value(frame)));
}

void vynlib_send_context::quality_feedback(const prepared_frame& p) {
    const video_frame& d = p.descriptor;
    // Of a field pair just the first field is used, and the size test guards the read of the first
    // data byte below.
    if (!is_tavicor(p.fourcc.type) || d.frame_format == wire_field_1 || d.planes.empty() || d.planes[0].size <= 0)
        return;
    static constexpr uint32_t tqc[3] = {codecs::fourcc::TQC0, codecs::fourcc::TQC2, codecs::fourcc::TQC7};
    int32_t quality = d.planes[0].data[0];
    // Values of 100 and above are folded down by 100, so 185 counts as 85.
    if (quality > 99) quality -= 100;
    // A first field stands for the whole picture, so 1920x540 is passed on as 1920x1080. The table
    // index is the type less 9, which makes tqc2, number 10, entry 1.
    rate_control_[p.fourcc.full_stream ? 1 : 0].update(
        tqc[int(p.fourcc.type) - 9], uint32_t(d.width), uint32_t(d.height) * (d.frame_format == wire_field_0 ? 2 : 1),
        uint32_t(d.rate_n), uint32_t(d.rate_d), d.frame_format == wire_progressive, quality, int32_t(d.data_size),
        codec_settings_.quality_factor);
}

void vynlib_send_context::video_send(const VYNlib_video_frame_v2_t& frame, const VYNlib_frame_scatter_t* scatter,
                                     bool async) {
    prepared_frame p;
    send_frame_prepare(frame, scatter, p);
    const bool compressed = p.fourcc.known && p.fourcc.compressed;
    const bool full = p.fourcc.full_stream;
    bool reject = p.reject;
    // This comes before timing and locking, and a frame that was already rejected skips it, so it
    // does not touch the keyframe state.
    if (compressed && !reject && !accept_compressed(p)) {
        reject = true;
        p.reason = reject_compressed;
    }
    if (reject) note_dropped_video(p, frame);
    // Uncompressed, proxy and full-stream video each have their own pacer and clock: 0, 1 and 2.
    // An unknown FourCC counts as 0, and rejected frames are timed too.
    const int kind = !compressed ? 0 : (full ? 2 : 1);
    apply_video_timing(p.descriptor, pace_video_, pacers_[kind], clocks_[kind]);

    auto read_completion = [&](VYNlib_video_completion_t& fn, void*& opaque) {
        std::shared_lock<std::shared_mutex> g(completion_lock_);
        fn = completion_;
        opaque = completion_opaque_;
    };
    VYNlib_video_completion_t completion = nullptr;
    void* opaque = nullptr;

    if (!compressed) {
        // Rejected frames also wait for the earlier jobs, so an async completion for a dropped
        // frame comes after the work before it is done.
        auto lock = lock_uncompressed();
        if (reject) {
            if (async) {
                read_completion(completion, opaque);
                // Released before the callback, because a completion that sends again would
                // otherwise try to take send_lock_ on a thread that already holds it.
                lock.unlock();
                if (completion) completion(opaque, &frame);
            }
            return;
        }
        if (!async) {
            send_video_body(p.descriptor, p.fourcc.type, frame.metadata, false, false, false, nullptr, nullptr, frame);
            return;
        }
        read_completion(completion, opaque);
        async_data& job = uncompressed_job_;
        job.held = true;
        // This copies the plane pointers, not the pixels, so the caller's buffer must stay intact
        // until the completion or until a later send or flush has waited for the job. The metadata
        // text is copied.
        job.descriptor = p.descriptor;
        job.type = p.fourcc.type;
        job.metadata.assign(frame.metadata ? frame.metadata : "");
        job.protected_form = false;
        job.completion = completion;
        job.opaque = opaque;
        if (completion) job.frame = frame;
        async_worker::post(job.worker.get(), &job_body, this, &job);
        return;
    }

    // A shared lock lets the full and proxy streams be sent at the same time while keeping
    // uncompressed sends out. Each stream is kept in order by its own job.lock.
    std::shared_lock<std::shared_mutex> shared(send_lock_);
    // An async uncompressed job runs on after its sender has given up send_lock_, so the lock
    // alone does not show that it has finished.
    async_worker::wait(uncompressed_job_.worker.get());
    async_data_compressed& job = compressed_job_[full ? 1 : 0];
    std::unique_lock<std::mutex> g(job.lock);
    job.idle.wait(g, [&] { return !job.busy; });
    // A rejected frame takes a number as well: if 7 was sent and the next frame is dropped, the
    // one after it carries 9.
    const uint16_t sequence = job.sequence++;
    if (reject) {
        g.unlock();
        shared.unlock();
        if (async) {
            read_completion(completion, opaque);
            if (completion) completion(opaque, &frame);
        }
        return;
    }
    // Must come after the wait and before the post, since the number goes into the first block
    // that the worker will read.
    if (is_h264_family(p.fourcc.type)) write_compressed_sequence(p.descriptor, sequence);
    quality_feedback(p);
    if (async) read_completion(completion, opaque);
    // Set under job.lock before posting, so that the release that clears it cannot come first.
    job.busy = true;
    job.held = true;
    job.descriptor = p.descriptor;
    job.type = p.fourcc.type;
    job.metadata.assign(frame.metadata ? frame.metadata : "");
    job.protected_form = p.fourcc.protected_form;
    job.completion = completion;
    job.opaque = opaque;
    // Without a completion, job.frame may still hold an earlier frame; frame_owner copies it but
    // does not use it in that case.
    if (completion) job.frame = frame;
    async_worker::post(job.worker.get(), &job_body, this, &job);
    // A synchronous send carries no completion, so this waits for the last frame_owner share to
    // go, after which the caller may reuse its blocks. The wait gives up job.lock, which that
    // release needs.
    if (!async) job.idle.wait(g, [&] { return !job.busy; });
}

void vynlib_send_context::job_body(async_worker*, void* self, void* job_pointer) {
    auto* context = static_cast<vynlib_send_context*>(self);
    auto* job = static_cast<async_data*>(job_pointer);
    if (!job->held) return;
    // The job is recognised by its address: index 1 is the full stream, as in video_send.
    const bool compressed = job != &context->uncompressed_job_;
    const bool full = job == &context->compressed_job_[1];
    std::shared_ptr<const void> owner =
        context->send_video_body(job->descriptor, job->type, job->metadata.c_str(), compressed, full,
                                 job->protected_form, job->completion, job->opaque, job->frame);
    // Cleared while owner is still held. Once a compressed job is no longer busy, another send may
    // refill it, so nothing may touch the job after that point.
    job->held = false;
    if (job->completion) {
        if (compressed) {
            // The job's own share goes before the job is free again, so that
            // once a send or flush has seen it free only the messages keep the
            // frame: its completion then comes with the last of them.
            owner.reset();
            job->completion = nullptr;
            auto* c = static_cast<async_data_compressed*>(job);
            {
                std::lock_guard<std::mutex> g(c->lock);
                c->busy = false;
            }
            c->idle.notify_all();
        } else {
            // Runs on the worker after send_video has returned, so the pixels are no longer being
            // read by this job.
            job->completion(job->opaque, &job->frame);
            job->completion = nullptr;
        }
    }
    // For a compressed job without a completion this may be the last share, and its destructor
    // then frees the job.
    owner.reset();
}

std::shared_ptr<const void> vynlib_send_context::send_video_body(video_frame& d, colorspace_type type,
                                                                 const char* metadata, bool compressed, bool full,
                                                                 bool protected_form,
                                                                 VYNlib_video_completion_t completion, void* opaque,
                                                                 const VYNlib_video_frame_v2_t& frame) {
    color_info colour;
    colour.reset();
    if (!sender_) return {};
    if (!compressed) {
        // Works on a copy so that the job's descriptor stays as prepared; the copy is also what
        // gets published.
        video_frame copy = d;
        uint32_t fourcc = 0;
        if (sender_->send_video(copy, type, metadata, &colour, &fourcc)) {
            const char* name = fourcc == codecs::fourcc::TQC0   ? "tqc0"
                               : fourcc == codecs::fourcc::TQC2 ? "tqc2"
                               : fourcc == codecs::fourcc::TQC7 ? "tqc7"
                                                                : "";
            publish_video(fourcc, name, fourcc == codecs::fourcc::TQC7, copy, colour);
        }
        return {};
    }
    auto owner = std::make_shared<frame_owner>(this, full, completion, opaque, frame);
    const char* name = "";
    bool alpha = false;
    uint32_t fourcc = compressed_fourcc(type, name, alpha);
    // Marks the protected form by setting the top bit of each byte, so 'H', 0x48, becomes 0xC8.
    // The mask 0x7F7F7F7F below takes the marks off again for the status.
    if (protected_form) fourcc |= 0x80808080u;
    const bool sent = full ? sender_->send_compressed_video(fourcc, &d, owner, nullptr, nullptr, completion != nullptr,
                                                            metadata, &colour)
                           : sender_->send_compressed_video(fourcc, nullptr, nullptr, &d, owner, completion != nullptr,
                                                            metadata, nullptr);
    // Proxy frames do not reach the status, which describes the full stream or the uncompressed
    // source.
    if (sent && full) publish_video(fourcc & 0x7F7F7F7Fu, name, alpha, d, colour);
    return owner;
}

void vynlib_send_context::publish_video(uint32_t fourcc, const char* codec, bool alpha, const video_frame& d,
                                        const color_info& colour) {
    // A field carries half the lines, so a 1920x540 field is published as 1920x1080 and
    // alternating fields do not look like a format change.
    const int32_t height = is_single_field(d.frame_format) ? d.height * 2 : d.height;
    const bool progressive = d.frame_format == wire_progressive;
    video_cache& c = video_cache_;
    // Codec name and alpha are left out because both follow from the FourCC. A change in any
    // compared value rewrites the whole set of properties.
    if (c.valid && c.fourcc == fourcc && c.width == d.width && c.height == height && c.rate_n == d.rate_n &&
        c.rate_d == d.rate_d && c.progressive == progressive && c.colour.equals(colour))
        return;
    c = {true, fourcc, d.width, height, d.rate_n, d.rate_d, progressive, colour};
    status_.update({{"video-present", "true"},
                    {"video-codec", codec},
                    {"video-resolution", std::to_string(d.width) + "x" + std::to_string(height)},
                    {"video-frame-rate", std::to_string(d.rate_n) + "/" + std::to_string(d.rate_d)},
                    {"video-frame-type", progressive ? "progressive" : "interlaced"},
                    {"video-has-alpha", alpha ? "true" : "false"},
                    {"video-color-primaries", color_info::primaries_name(colour.primaries())},
                    {"video-transfer-function", color_info::transfer_name(colour.transfer())},
                    {"video-matrix-coefficients", color_info::matrix_name(colour.matrix())}});
}
