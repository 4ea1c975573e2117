// Creation and destruction of a send context, the network side's events,
// and the status and control calls that read and wait on what they left.
#include "send/context/send_context.h"

#include <chrono>
#include <cstring>

#include "codecs/framework/bitrate_estimate.h"
#include "core/logging/create_refusal.h"
#include "core/logging/logger.h"
#include "core/names/name_builder.h"
#include "core/settings/settings.h"
#include "core/system/app_nap.h"
#include "core/text/xml_helpers.h"
#include "send/sender/discovery_hooks.h"
#include "send/timing/send_pacing.h"

using namespace vyn::reference;
using namespace vyn::reference::send;
namespace codecs = Processing::VYN::Codecs;

namespace {

// Estimator handed to both rate controls. The clamp to 0 comes before the cast, because a negative
// estimate turned into uint64_t would become an enormous rate.
uint64_t bitrate_of(uint32_t width, uint32_t height, uint32_t fps, uint32_t fourcc) {
    return uint64_t(std::max<int32_t>(codecs::estimate_bitrate(width, height, fps, fourcc), 0));
}

// Waits until pred holds and returns its last value, so false means the time ran out. The caller
// must hold the lock on entry; it is released while sleeping, and pred runs with it held.
// 0xFFFFFFFF waits without limit, 0 tests once without sleeping.
template <class Lock, class Pred>
bool timed_wait(std::condition_variable& cv, Lock& lock, uint32_t timeout_ms, Pred pred) {
    if (timeout_ms == 0xFFFFFFFFu) {
        cv.wait(lock, pred);
        return true;
    }
    if (timeout_ms == 0) return pred();
    // The deadline is fixed once on the steady clock, so neither early wake-ups nor changes of the
    // wall clock stretch the wait.
    return cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), pred);
}

// The stream a frame's FourCC names for keyframes and quality: 1 full, 0
// proxy, -1 none. tavicor_only limits it to TQC0, TQC2 and TQC7.
int stream_of(uint32_t fourcc, bool tavicor_only) {
    const fourcc_class c = classify_video_fourcc(fourcc);
    // The a264 and aevc types give -1 although they are compressed, so the callers below treat
    // such frames as having no keyframe or quality state.
    if (!c.compressed || c.type == colorspace_type::a264 || c.type == colorspace_type::aevc) return -1;
    if (tavicor_only && !is_tavicor(c.type)) return -1;
    return c.full_stream ? 1 : 0;
}

// A tick source from the options is borrowed, not owned: the context keeps its address and must
// not outlive it.
tick_source& ticks_or_system(const send_context_options& o) { return o.ticks ? *o.ticks : system_ticks(); }
send_clock::wall_function wall_or_utc(const send_context_options& o) { return o.wall ? o.wall : time_now_100ns; }

}  // namespace

vynlib_send_context* vynlib_send_context::create(const VYNlib_send_create_t* record, const char* json, bool routing,
                                                 const send_context_options& options) {
    const VYNlib_send_create_t defaults{};
    // A null record behaves like a value-initialised one, so the rest of the function reads r
    // without further checks.
    const VYNlib_send_create_t& r = record ? *record : defaults;
    using Processing::VYN::Config::say_create_refused;
    const char* call = routing ? "VYNlib_routing_create" : "VYNlib_send_create";
    auto store = Processing::VYN::Config::settings::from_json(json);
    if (!store) return nullptr;
    auto name = make_unique_sender_name(*store, r.name, sender_name_length_check);
    if (!name.valid()) {
        std::string asked = "made from the process name";
        if (r.name && *r.name) asked = std::string(1, '"').append(r.name).append(1, '"');
        say_create_refused(call, "no unique sender name: the name " + asked +
                                     (name.in_use() ? " is held by another sender on this machine, or is longer than "
                                                      "a source name may be (253 bytes with the machine part)"
                                                    : ": its lock file in the temporary folder cannot be made"));
        return nullptr;
    }
    const uint16_t list_port = source_list_port();
    // The context has to exist before the engine, because the arguments below point at its
    // settings, status monitor and logger, and name it as the owner that receives the engine's
    // events. The local store and name are moved from here on; use the members.
    auto* context = new vynlib_send_context(std::move(store), std::move(name), r.pace_video, r.pace_audio, options);
    sender_create_args args;
    args.settings = context->store_.get();
    args.monitor = &context->status_;
    args.logger = context->logger_;
    args.name = context->unique_name_.name();
    args.owner = context;
    args.source_list_port = list_port;
    args.groups = r.groups;
    args.repeat_last_frames = 1;
    args.routing = routing;
    args.announce = options.discoverable;
    context->sender_ = sender::create(args, options.server);
    if (!context->sender_) {
        say_create_refused(call, "the sender's TCP server could not listen on a port");
        // A plain delete is enough here: nothing is registered yet and there is no engine to stop.
        delete context;
        return nullptr;
    }
    context->source_name_ = context->sender_->full_name();
    // The record borrows the text of source_name_, so that string must not change while a caller
    // may hold the pointer from source().
    context->source_record_.name = context->source_name_.c_str();
    if (options.discoverable)
        context->registration_id_ = register_local_source(context->source_name_, context->sender_->port(),
                                                          context->sender_->groups(), routing);
    return context;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// logger_ reads unique_name_, codec_settings_ reads store_, and clocks_ and pacers_ read ticks_,
// so those declarations must keep their relative order. store must not be null.
vynlib_send_context::vynlib_send_context(std::unique_ptr<Processing::VYN::Config::settings> store,
                                         Processing::VYN::Plugins::Lib::strings::unique_name name, bool pace_video,
                                         bool pace_audio, const send_context_options& options)
    : vynlib_init(false),
      unique_name_(std::move(name)),
      store_(std::move(store)),
      logger_(Processing::VYN::Config::logger::get("vyns|" + unique_name_.name())),
      codec_settings_(codecs::read_tqc_settings(*store_)),
      rate_control_{tqc_rate_control(98, &bitrate_of), tqc_rate_control(98, &bitrate_of)},
      pace_video_(pace_video),
      pace_audio_(pace_audio),
      ticks_(&ticks_or_system(options)),
      clocks_{send_clock(*ticks_, wall_or_utc(options)), send_clock(*ticks_, wall_or_utc(options)),
              send_clock(*ticks_, wall_or_utc(options))},
      activity_(Processing::VYN::Config::app_nap::get()),
      pacers_{locked_pacer(*ticks_), locked_pacer(*ticks_), locked_pacer(*ticks_), locked_pacer(*ticks_)} {}

vynlib_send_context::~vynlib_send_context() {
    // The workers are released before the other members go, since their job body is handed a
    // pointer to a context.
    uncompressed_job_.worker.reset();
    compressed_job_[0].worker.reset();
    compressed_job_[1].worker.reset();
    // Texts still queued were not handed out by capture, and the deque would not free these raw
    // arrays itself.
    for (received_metadata& m : received_) delete[] m.text;
}

void vynlib_send_context::destroy(vynlib_send_context* context) {
    if (!context) return;
    // Flushing comes first, while the engine and the workers still exist.
    context->flush();
    if (context->registration_id_ >= 0) unregister_local_source(context->registration_id_);
    if (context->sender_) {
        context->sender_->set_tally(false, false);
        // The engine reports events into this object, so it must be gone before the delete. Left
        // to the destructor, sender_ would outlive the locks and queues declared after it.
        context->sender_.reset();
    }
    delete context;
}

// ---- Events from the network side ------------------------------------------

void vynlib_send_context::on_metadata(const int64_t* timecode, const char* text) {
    if (!text) return;
    const size_t n = std::strlen(text);
    // The copy is made before the lock is taken to keep the locked section short. The queue owns
    // it until capture hands it out or it is dropped.
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    {
        std::lock_guard<std::mutex> g(received_lock_);
        received_.push_back({timecode ? *timecode : 0, copy});
        // The check follows the push, so at most 9 messages stay queued: the tenth arrival frees
        // the oldest one.
        if (received_.size() >= 10) {
            delete[] received_.front().text;
            received_.pop_front();
        }
    }
    received_ready_.notify_all();
}

void vynlib_send_context::on_tally(bool on_program, bool on_preview) {
    std::lock_guard<std::mutex> g(state_lock_);
    // A repeated report is not a change: it leaves the counter alone and wakes nobody.
    if (on_program == on_program_ && on_preview == on_preview_) return;
    on_program_ = on_program;
    on_preview_ = on_preview;
    changed_locked();
}

void vynlib_send_context::on_connection_count(uint32_t count) {
    std::lock_guard<std::mutex> g(state_lock_);
    if (count == connections_) return;
    connections_ = count;
    status_.update({{"connection-state", count ? "connected" : "disconnected"},
                    {"connected-receivers", std::to_string(count)}});
    changed_locked();
}

void vynlib_send_context::on_enabled_streams(uint32_t proxy_video, uint32_t full_video, uint32_t audio) {
    std::lock_guard<std::mutex> g(state_lock_);
    if (enabled_[0] == proxy_video && enabled_[1] == full_video && enabled_[2] == audio) return;
    enabled_[0] = proxy_video;
    enabled_[1] = full_video;
    enabled_[2] = audio;
    changed_locked();
}

// These two flags have their own lock and do not move the change counter, so a new value wakes no
// waiter; get_q_factor picks it up on its next call.
void vynlib_send_context::on_codec_options(bool skip_block_allowed, bool short_dc_allowed) {
    std::lock_guard<std::mutex> g(codec_options_lock_);
    skip_block_allowed_ = skip_block_allowed;
    short_dc_allowed_ = short_dc_allowed;
}

void vynlib_send_context::on_keyframe_request(uint32_t stream) {
    std::lock_guard<std::mutex> g(state_lock_);
    const int64_t now = ticks_->now();
    auto ask = [&](int s) {
        // Only the first request of an unanswered series sets the time, so repeats do not make it
        // look younger.
        if (!keyframe_required_[s]) keyframe_request_time_[s] = now;
        // Two flags are kept because they are consumed separately: wait_for_keyframe_request
        // clears pending and leaves required set.
        keyframe_required_[s] = keyframe_pending_[s] = true;
    };
    // Stream 2 asks for both streams; a number other than 0, 1 or 2 asks for none.
    if (stream == 2) {
        ask(proxy_stream);
        ask(full_stream);
    } else if (stream == 1) {
        ask(full_stream);
    } else if (stream == 0) {
        ask(proxy_stream);
    }
    // Unlike the other events, a repeated request does count as a change, because it sets pending
    // again.
    if (keyframe_pending_[0] || keyframe_pending_[1]) changed_locked();
}

// ---- Advertiser face --------------------------------------------------------

std::string vynlib_send_context::name() const { return sender_ ? sender_->full_name() : std::string(); }
// Without an engine the port reads 65535, not 0.
uint16_t vynlib_send_context::port() const { return sender_ ? sender_->port() : 65535; }
std::vector<std::string> vynlib_send_context::groups() const {
    return sender_ ? sender_->groups() : std::vector<std::string>();
}
std::string vynlib_send_context::metadata() const { return sender_ ? sender_->metadata_text() : std::string(); }

// ---- Status and control -------------------------------------------------------

VYNlib_frame_kind_t vynlib_send_context::capture(VYNlib_metadata_frame_t* frame, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(received_lock_);
    if (!timed_wait(received_ready_, g, timeout_ms, [&] { return !received_.empty(); })) return VYNlib_frame_kind_none;
    received_metadata m = received_.front();
    // Taking the message out under the lock ensures that two concurrent callers cannot receive the
    // same text.
    received_.pop_front();
    g.unlock();
    if (frame) {
        // The text now belongs to the caller; it is an array made with new[]. The length includes
        // the terminating NUL, so "<a/>" gives 5.
        frame->data = m.text;
        frame->timecode = m.timecode;
        frame->length = int(std::strlen(m.text) + 1);
    } else {
        // Without a frame to fill, the message is still consumed, and its text is freed here.
        delete[] m.text;
    }
    return VYNlib_frame_kind_metadata;
}

// Returns whether anything moved the shared change counter since the last call, which includes
// connections, streams and keyframe requests besides tally. The tally is filled in even after a
// timeout. As tally_seen_ starts at 0 and the counter at 1, the first call returns at once.
bool vynlib_send_context::get_tally(VYNlib_tally_t* tally, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(state_lock_);
    // Each waiter compares with the value seen when it came, so that
    // several waiters all see the same change.
    const uint32_t seen = tally_seen_;
    timed_wait(state_changed_, g, timeout_ms, [&] { return change_counter_ != seen; });
    const bool changed = change_counter_ != seen;
    if (tally) {
        tally->on_program = on_program_;
        tally->on_preview = on_preview_;
    }
    tally_seen_ = change_counter_;
    return changed;
}

// Waits only for a first receiver: with one connected already it returns at once, and a timeout
// yields 0.
int vynlib_send_context::get_no_connections(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(state_lock_);
    if (timeout_ms != 0) timed_wait(state_changed_, g, timeout_ms, [&] { return connections_ != 0; });
    return int(connections_);
}

bool vynlib_send_context::wait_status(VYNlib_send_status_t* status, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(state_lock_);
    if (!status) {
        // A null status reads nothing; it moves the counter to release the threads waiting for a
        // change.
        changed_locked();
        return true;
    }
    // The caller passes back the change_id it got last. With 5 against a counter of 7 the call
    // returns at once, reports a change and stores 7. Testing for inequality keeps this working
    // when the counter wraps.
    timed_wait(state_changed_, g, timeout_ms, [&] { return change_counter_ != status->change_id; });
    const bool changed = change_counter_ != status->change_id;
    status->change_id = change_counter_;
    status->connections = connections_;
    status->proxy_video_connections = enabled_[0];
    status->full_video_connections = enabled_[1];
    status->audio_connections = enabled_[2];
    status->proxy_keyframe_required = keyframe_required_[0];
    status->full_keyframe_required = keyframe_required_[1];
    status->on_program = on_program_;
    return changed;
}

// Wraps wait_status for callers that carry no change_id, keeping the last one in change_seen_.
// That memory is shared by the callers of this method.
int vynlib_send_context::wait_enabled_streams(bool* proxy_video, bool* full_video, bool* audio, uint32_t timeout_ms) {
    VYNlib_send_status_t status;
    {
        // The lock is given up before wait_status, which takes the same non-recursive mutex
        // itself.
        std::lock_guard<std::mutex> g(state_lock_);
        status.change_id = change_seen_;
    }
    wait_status(&status, timeout_ms);
    {
        std::lock_guard<std::mutex> g(state_lock_);
        change_seen_ = status.change_id;
    }
    if (proxy_video) *proxy_video = status.proxy_video_connections != 0;
    if (full_video) *full_video = status.full_video_connections != 0;
    if (audio) *audio = status.audio_connections != 0;
    return int(status.connections);
}

// Only looks at the request and clears nothing, so it may be asked repeatedly. A null frame asks
// about either stream.
bool vynlib_send_context::is_keyframe_required(const VYNlib_video_frame_v2_t* frame) {
    std::lock_guard<std::mutex> g(state_lock_);
    if (!frame) return keyframe_required_[0] || keyframe_required_[1];
    const int s = stream_of(frame->fourcc, false);
    return s >= 0 && keyframe_required_[s];
}

bool vynlib_send_context::wait_for_keyframe_request(uint32_t timeout_ms, const VYNlib_video_frame_v2_t* frame) {
    const int s = frame ? stream_of(frame->fourcc, false) : -1;
    // A frame that belongs to no stream could never be answered, so the call returns without
    // waiting, even with an endless timeout.
    if (frame && s < 0) return false;
    std::unique_lock<std::mutex> g(state_lock_);
    // Pending is what makes a request reported once: after a successful wait the next one blocks
    // until a new request arrives, although required may still be set.
    auto asked = [&](int i) { return keyframe_required_[i] && keyframe_pending_[i]; };
    const bool ok = timed_wait(state_changed_, g, timeout_ms, [&] { return frame ? asked(s) : asked(0) || asked(1); });
    if (!ok) return false;
    if (frame) {
        // Only the frame's own stream is consumed; a request for the other one stays pending.
        keyframe_pending_[s] = false;
    } else {
        keyframe_pending_[0] = keyframe_pending_[1] = false;
    }
    return true;
}

bool vynlib_send_context::set_tally(const VYNlib_tally_t* tally) {
    // A null tally clears both lamps.
    if (sender_) sender_->set_tally(tally && tally->on_program, tally && tally->on_preview);
    return true;
}

void vynlib_send_context::add_connection_metadata(const VYNlib_metadata_frame_t& frame) {
    // Text that is missing or not valid XML is dropped without telling the caller.
    if (!frame.data || !is_valid_xml(frame.data) || !sender_) return;
    sender_->add_connection_metadata(frame.data, metadata_timecode(frame.timecode, clocks_[0]), 0);
}

void vynlib_send_context::clear_connection_metadata() {
    if (sender_) sender_->clear_connection_metadata();
}

void vynlib_send_context::set_failover(const VYNlib_source_t* source) {
    if (!sender_) return;
    // A null source reaches the engine as two empty texts instead of a null pointer.
    if (!source) sender_->set_failover("", "");
    else sender_->set_failover(source->name, source->url);
}

// Gives the current quality of the frame's stream, or -1 when the FourCC has none. If the caller
// takes codec options and skip blocks are allowed, 100 is added as a mark, so 80 becomes 180.
// short_dc can turn true only in that marked case.
int vynlib_send_context::get_q_factor(const VYNlib_video_frame_v2_t& frame, uint32_t use_codec_options, bool* short_dc) {
    if (short_dc) *short_dc = false;
    const int s = stream_of(frame.fourcc, true);
    if (s < 0) return -1;
    const int q = int(rate_control_[s].get_quality());
    // The test for -1 must precede the offset, or "no quality" would come out as 99.
    if (use_codec_options == 0 || q == -1) return q;
    std::lock_guard<std::mutex> g(codec_options_lock_);
    if (!skip_block_allowed_) return q;
    if (short_dc && short_dc_allowed_) *short_dc = true;
    return q + 100;
}

int64_t vynlib_send_context::target_bit_rate(const vynlib_send_context* context, const VYNlib_video_frame_v2_t& f) {
    // Rounds to the nearest whole rate: 30000/1001 becomes (30000 + 500) / 1001 = 30, where plain
    // division would give 29. A zero denominator gives 0.
    const int64_t fps = f.rate_denominator ? (int64_t(f.rate_numerator) + f.rate_denominator / 2) / f.rate_denominator : 0;
    const int32_t ff = field_format_value(f);
    // A single field carries half the lines of its picture, so the height is doubled for the
    // estimate: 540 counts as 1080.
    const int64_t height = ff == VYNlib_field_format_field_0 || ff == VYNlib_field_format_field_1
                               ? int64_t(f.height) * 2
                               : f.height;
    int32_t bits = codecs::estimate_bitrate(f.width, height, fps, f.fourcc);
    if (context) bits = codecs::scale_bitrate_for_tqc(context->codec_settings_.quality_factor, f.fourcc, bits);
    return bits;
}

// Bytes per frame: the bit rate divided by 8 times the frame rate, so 120,000,000 bits per second
// at 30 frames give 500,000. The rate must be rounded as in target_bit_rate for the two to agree,
// and the lower limit of 1 prevents a division by zero when it is 0.
int32_t vynlib_send_context::target_frame_size(const vynlib_send_context* context, const VYNlib_video_frame_v2_t& f) {
    const int64_t fps = f.rate_denominator ? (int64_t(f.rate_numerator) + f.rate_denominator / 2) / f.rate_denominator : 0;
    return int32_t(target_bit_rate(context, f) / std::max<int64_t>(8 * fps, 1));
}
