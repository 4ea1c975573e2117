#pragma once
// The receiver a wrapper runs when its source is one that a plug-in lists. The
// plug-in host makes a receive instance for the source; the plug-in then
// pushes frames into this object through its callbacks, on its own threads,
// straight into buffers of the wrapper's frame allocators, and the
// application takes them out with capture. Control texts (version, tally,
// enabled streams, quality request, connection metadata) go the other way.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/plugin_handler.h"
#include "recv/receiver/fixed_ring.h"
#include "recv/receiver/source_status.h"
#include "vyn.h"
#include "vyn_plugin.h"

namespace vyn::reference::recv {

class native_receiver;
class receiver_context;

struct plugin_recording_times {
    std::int64_t frame_count = 0;
    std::int64_t start_timecode = 0;
    std::int64_t last_timecode = 0;
};

class receiver_plugin final : public VYN_recv_callbacks {
public:
    // Limits of the queues.
    static constexpr std::size_t uncompressed_queue = 5;
    static constexpr std::size_t compressed_flush = 61;
    // Compressed video beyond this many queued frames is dropped until the
    // next keyframe, which empties the queue.
    static constexpr std::size_t compressed_video_cap = 120;
    static constexpr std::size_t metadata_queue = 64;
    static constexpr std::size_t outstanding_texts = 256;

    // output_format_code: 0 UYVY, 1 or 2 BGRX, 3 or 4 RGBX, 8 best (as 0).
    // `parent` is the native receiver whose route or failover this serves,
    // null for the application's own: the status, the identity, the tally
    // and the connection metadata are then the root receiver's.
    receiver_plugin(const std::string& source_name, const std::string& source_url, int output_format_code,
                    native_receiver* parent, receiver_context& context,
                    const std::array<std::uint8_t, 3>& wanted_streams,
                    bool tally_program = false, bool tally_preview = false);
    virtual ~receiver_plugin();
    receiver_plugin(const receiver_plugin&) = delete;
    receiver_plugin& operator=(const receiver_plugin&) = delete;

    bool instance_missing() const { return instance_.load() == nullptr; }

    int capture(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio, VYNlib_metadata_frame_t* metadata,
                std::uint32_t timeout_ms, bool float_only);
    int capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio, VYNlib_metadata_frame_t* metadata,
                   std::uint32_t timeout_ms);
    void get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) const;
    void get_queue(VYNlib_recv_queue_t* queue);
    // Application texts beginning "<vyn_video " or "<vyn_enabled_streams " are the
    // receiver's own to send and are dropped.
    bool send_metadata(const char* text, std::int64_t timecode, bool from_application = false);
    void add_connection_metadata(const char* text);
    void clear_connection_metadata();
    bool set_tally(bool on_program, bool on_preview);
    bool set_enabled_streams(const std::uint8_t flags[3], bool send, bool force);
    bool is_connected() const { return connected_.load(); }
    bool ptz_is_supported() const { return ptz_.load(); }
    bool recording_is_supported() const { return recording_supported_.load(); }
    bool kvm_is_supported() const { return kvm_.load(); }
    bool is_recording() const { return recording_.load(); }
    // Copies made with array new (null for an empty text), freed with free_string.
    char* get_web_control();
    char* get_recording_filename();
    char* get_recording_error();
    static void free_string(char* text) { delete[] text; }
    bool get_recording_times(plugin_recording_times* times) const;
    // All of the above in one piece.
    source_status status();
    // A metadata frame from the receiver chain: false (the caller keeps the
    // text) when the queue is full.
    bool push_frame(const VYNlib_metadata_frame_t* frame);

    // The plug-in's side.
    void* alloc_video(const VYN_plugin_video_desc* desc, std::uint32_t* fourcc, std::uint32_t* stride,
                      void** data) override;
    void* alloc_audio(const VYN_plugin_audio_desc* desc, std::uint32_t* fourcc, std::uint32_t* stride,
                      void** data) override;
    void* alloc_metadata(const VYN_plugin_metadata_desc* desc, char** text) override;
    void commit_video(void* handle, bool discard, const VYN_plugin_video_desc* desc) override;
    void commit_audio(void* handle, bool discard, const VYN_plugin_audio_desc* desc) override;
    void commit_metadata(char* text, bool discard, const VYN_plugin_metadata_desc* desc) override;
    void connection_changed(bool connected) override;
    void reserved() override {}

    struct video_record;
    struct audio_record;

private:
    struct counters {
        std::atomic<std::int64_t> total{0}, dropped{0};
    };

    void forward(const std::string& text);
    void send_connect_texts();
    void free_video(video_record* r);
    void free_audio(audio_record* r);
    bool take_text(char* text, std::int32_t& allocated);
    void read_status_text(const char* text);
    char* copy_text(const std::string& text);

    receiver_context& context_;
    native_receiver* const parent_;
    const int output_format_code_;
    vyn_plugin_handler handler_;
    VYN_plugin_interface_v2::recv_interface* factory_ = nullptr;
    std::atomic<void*> instance_{nullptr};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint16_t> video_sequence_{0}, audio_sequence_{0};
    // Serialises the connect texts with the end of create, so that a plug-in
    // reporting its connection from inside create still gets them.
    std::mutex connect_lock_;

    std::mutex queue_lock_;
    std::condition_variable queue_signal_;
    fixed_ring<video_record*, compressed_video_cap> video_;
    fixed_ring<audio_record*, compressed_flush + 1> audio_;
    fixed_ring<VYNlib_metadata_frame_t, metadata_queue> metadata_;
    bool video_waits_for_key_ = false;
    counters video_counts_, audio_counts_, metadata_counts_;

    std::mutex texts_lock_;
    std::array<std::pair<char*, std::int32_t>, outstanding_texts> texts_{};

    const std::string version_text_;
    std::mutex streams_lock_;
    std::string streams_text_;
    std::array<bool, 3> streams_{true, true, true};
    std::mutex tally_lock_;
    std::string tally_text_;
    bool tally_program_ = false, tally_preview_ = false;
    std::mutex connection_texts_lock_;
    std::vector<std::string> connection_texts_;

    std::atomic<bool> status_changed_{false};
    std::atomic<bool> ptz_{false}, recording_supported_{false}, kvm_{false}, recording_{false};
    std::string recording_filename_, recording_error_, web_control_;
    std::atomic<std::int64_t> record_start_{0}, record_last_{0}, record_frames_{0};
};

}  // namespace vyn::reference::recv
