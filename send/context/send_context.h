#pragma once
// The object behind a send handle: it takes the application's frames on the
// application's threads, keeps the state the network side reports (receiver
// metadata, tally, connections, enabled streams, keyframe requests, codec
// options) and lets the application wait on changes of it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "codecs/tavicor/encoder/tqc_rate_control.h"
#include "core/color/color_info.h"
#include "core/context/vynlib_init.h"
#include "core/names/unique_name.h"
#include "core/threads/async_worker.h"
#include "send/context/first_rejections.h"
#include "send/intake/video_intake.h"
#include "send/sender/sender.h"
#include "send/timing/send_pacing.h"
#include "send/video_compressor/tqc_settings.h"
#include "tdns/monitor/monitor.h"
#include "tdns/sender/i_advertisable.h"
#include "vyn.h"

namespace Processing::VYN::Config {
class settings;
class logger;
class app_nap;
}  // namespace Processing::VYN::Config

// How a send context is made: from the create record and JSON, and, for
// tests, with clocks and a server of their own.
struct send_context_options {
    tick_source* ticks = nullptr;                          // null: the system clock
    vyn::reference::send::send_clock::wall_function wall = nullptr;  // null: UTC
    vyn::reference::send::server_factory server;           // empty: the library's server
    // False: the sender is neither announced nor listed by the per-host
    // source-list service, so the process's multicast DNS stays quiet.
    bool discoverable = true;
};

class vynlib_send_context final : public vyn::reference::send::callbacks,
                                  public vynlib_init,
                                  public vyn::common::sender::i_advertisable {
public:
    using sender = vyn::reference::send::sender;
    using video_frame = vyn::reference::send::video_frame;
    using colorspace_type = vyn::reference::colorspace_type;

    // Null when no name can be held or the engine cannot be made.
    static vynlib_send_context* create(const VYNlib_send_create_t* record, const char* json, bool routing,
                                       const send_context_options& options = {});
    // Flushes, unregisters, stops the engine and frees the context.
    static void destroy(vynlib_send_context* context);

    // Network-side events.
    void on_metadata(const int64_t* timecode, const char* text) override;
    void on_tally(bool on_program, bool on_preview) override;
    void on_connection_count(uint32_t count) override;
    void on_enabled_streams(uint32_t proxy_video, uint32_t full_video, uint32_t audio) override;
    void on_codec_options(bool skip_block_allowed, bool short_dc_allowed) override;
    void on_keyframe_request(uint32_t stream) override;

    // Advertiser face.
    std::string name() const override;
    uint16_t port() const override;
    std::vector<std::string> groups() const override;
    std::string metadata() const override;
    vyn::common::sender::monitor& monitor() override { return status_; }
    // A status property as last reported; the empty text when never.
    std::string status_value(const std::string& name) const { return status_.value(name).value_or(""); }

    // Video (null frame: flush).
    void send_video(const VYNlib_video_frame_v2_t* frame, const VYNlib_frame_scatter_t* scatter);
    void send_video_async(const VYNlib_video_frame_v2_t* frame, const VYNlib_frame_scatter_t* scatter);
    void set_video_async_completion(void* opaque, VYNlib_video_completion_t completion);
    void flush();

    // Audio and metadata.
    void send_audio(const VYNlib_audio_frame_v3_t& frame, const VYNlib_frame_scatter_t* scatter);
    void send_metadata(const VYNlib_metadata_frame_t& frame);

    // Status and control.
    VYNlib_frame_kind_t capture(VYNlib_metadata_frame_t* frame, uint32_t timeout_ms);
    bool get_tally(VYNlib_tally_t* tally, uint32_t timeout_ms);
    int get_no_connections(uint32_t timeout_ms);
    int wait_enabled_streams(bool* proxy_video, bool* full_video, bool* audio, uint32_t timeout_ms);
    bool wait_status(VYNlib_send_status_t* status, uint32_t timeout_ms);
    bool is_keyframe_required(const VYNlib_video_frame_v2_t* frame);
    bool wait_for_keyframe_request(uint32_t timeout_ms, const VYNlib_video_frame_v2_t* frame);
    bool set_tally(const VYNlib_tally_t* tally);
    void add_connection_metadata(const VYNlib_metadata_frame_t& frame);
    void clear_connection_metadata();
    void set_failover(const VYNlib_source_t* source);
    const VYNlib_source_t* source() const { return &source_record_; }
    int get_q_factor(const VYNlib_video_frame_v2_t& frame, uint32_t use_codec_options, bool* short_dc);
    // Bits per second a frame of this shape needs; the context's quality
    // scale applies when there is a context.
    static int64_t target_bit_rate(const vynlib_send_context* context, const VYNlib_video_frame_v2_t& frame);
    static int32_t target_frame_size(const vynlib_send_context* context, const VYNlib_video_frame_v2_t& frame);

    sender* engine() { return sender_.get(); }
    int64_t nearest_timecode() { return clocks_[0].nearest_timecode(); }

    // The jobs that carry asynchronous and compressed frames.
    struct async_data {
        explicit async_data(const char* name) : worker(async_worker::create(false, name)) {}
        virtual ~async_data() = default;
        async_worker_ptr worker;
        bool held = false;
        video_frame descriptor;
        colorspace_type type = colorspace_type::uyvy;
        std::string metadata;
        bool protected_form = false;
        VYNlib_video_completion_t completion = nullptr;
        void* opaque = nullptr;
        VYNlib_video_frame_v2_t frame{};
    };
    struct async_data_compressed final : async_data {
        using async_data::async_data;
        std::mutex lock;
        std::condition_variable idle;
        bool busy = false;
        uint16_t sequence = 0;
    };

private:
    vynlib_send_context(std::unique_ptr<Processing::VYN::Config::settings> store,
                        Processing::VYN::Plugins::Lib::strings::unique_name name, bool pace_video, bool pace_audio,
                        const send_context_options& options);
    ~vynlib_send_context();

    struct frame_owner;
    enum stream_index { proxy_stream = 0, full_stream = 1 };

    void video_send(const VYNlib_video_frame_v2_t& frame, const VYNlib_frame_scatter_t* scatter, bool async);
    bool accept_compressed(vyn::reference::send::prepared_frame& p);
    void keyframe_gate(const vyn::reference::send::prepared_frame& p);
    void quality_feedback(const vyn::reference::send::prepared_frame& p);
    std::unique_lock<std::shared_mutex> lock_uncompressed();
    void wait_jobs_idle();
    std::shared_ptr<const void> send_video_body(video_frame& descriptor, colorspace_type type, const char* metadata,
                                                bool compressed, bool full, bool protected_form,
                                                VYNlib_video_completion_t completion, void* opaque,
                                                const VYNlib_video_frame_v2_t& frame);
    static void job_body(async_worker*, void* context, void* job);
    void publish_video(uint32_t fourcc, const char* codec, bool alpha, const video_frame& d, const color_info& colour);
    void publish_audio(uint32_t fourcc, const char* codec, int32_t channels, int32_t rate);
    // The first frame dropped for each reason goes to the log.
    void note_dropped_video(const vyn::reference::send::prepared_frame& p, const VYNlib_video_frame_v2_t& frame);
    void note_dropped_audio(const char* reason, const VYNlib_audio_frame_v3_t& frame);
    void changed_locked() {
        ++change_counter_;
        state_changed_.notify_all();
    }
    void clear_request_locked(int stream, bool& tell_in_time);

    Processing::VYN::Plugins::Lib::strings::unique_name unique_name_;
    std::unique_ptr<Processing::VYN::Config::settings> store_;
    std::shared_ptr<Processing::VYN::Config::logger> logger_;
    vyn::reference::send::first_rejections rejections_;
    int32_t registration_id_ = -1;
    std::unique_ptr<sender> sender_;
    std::string source_name_;
    VYNlib_source_t source_record_{};
    Processing::VYN::Codecs::tqc_settings codec_settings_;
    std::shared_mutex send_lock_;
    std::mutex audio_lock_;
    std::mutex metadata_lock_;
    uint16_t audio_sequence_ = 0;
    bool on_program_ = false, on_preview_ = false;
    uint32_t tally_seen_ = 0;

    struct received_metadata {
        int64_t timecode;
        char* text;
    };
    std::mutex received_lock_;
    std::condition_variable received_ready_;
    std::deque<received_metadata> received_;

    std::mutex state_lock_;
    std::condition_variable state_changed_;
    uint32_t connections_ = 0;
    uint32_t enabled_[3] = {0, 0, 0};  // proxy video, full video, audio
    uint32_t change_counter_ = 1;
    uint32_t change_seen_ = 0;
    uint64_t keyframes_[2] = {0, 0};
    bool late_noted_ = false;
    bool keyframe_required_[2] = {false, false};
    bool keyframe_pending_[2] = {false, false};
    int64_t keyframe_request_time_[2] = {0, 0};
    tqc_rate_control rate_control_[2];

    std::mutex codec_options_lock_;
    bool skip_block_allowed_ = true, short_dc_allowed_ = true;
    bool pace_video_, pace_audio_;
    tick_source* ticks_;
    vyn::reference::send::send_clock clocks_[3];  // uncompressed + audio + metadata, proxy, full

    std::shared_mutex completion_lock_;
    VYNlib_video_completion_t completion_ = nullptr;
    void* completion_opaque_ = nullptr;

    vyn::common::sender::monitor status_;
    struct video_cache {
        bool valid = false;
        uint32_t fourcc = 0;
        int32_t width = 0, height = 0, rate_n = 0, rate_d = 0;
        bool progressive = false;
        color_info colour;
    } video_cache_;
    struct audio_cache {
        bool valid = false;
        uint32_t fourcc = 0, channels = 0, rate = 0;
    } audio_cache_;
    std::shared_ptr<Processing::VYN::Config::app_nap> activity_;
    async_data uncompressed_job_{"vyns:async"};
    async_data_compressed compressed_job_[2]{async_data_compressed{"vyns:async:q"}, async_data_compressed{"vyns:async:Q"}};
    vyn::reference::send::locked_pacer pacers_[4];  // uncompressed, proxy, full, audio
};
