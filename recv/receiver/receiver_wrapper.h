#pragma once
// The object behind every receiver handle. It owns what lives as long as
// the handle (names, settings, status, allocators, the application's
// connection metadata and tally) and swaps the receiver that talks to a
// source: connecting stops what ran before and opens a native receiver at
// once for an address, or starts "vynr:wrap", which waits until the finder
// lists the source by name. Every other call goes to the receiver active at
// that moment, under a reader-writer lock. A native receiver that follows a
// route or a failover builds a nested wrapper: it borrows its parent's
// context and has one routing hop less.
#include <array>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context/vynlib_init.h"
#include "core/names/unique_name.h"
#include "plugins/plugin_handler.h"
#include "recv/receiver/audio_stage.h"
#include "recv/receiver/source_status.h"
#include "tdns/monitor/monitor.h"
#include "tdns/receiver/i_advertisable.h"
#include "vyn.h"

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::recv {

class native_receiver;
class receiver_context;
class receiver_plugin;

struct wrapper_options {
    const char* receiver_name = nullptr;
    const char* json = nullptr;
    bool low_quality = false;
    bool metadata_only = false;
    bool audio_only = false;
    std::uint32_t color_format = 0;
    std::uint32_t color_format_alpha = 0;
    bool high_bit_depth = false;
    bool output_unrestricted = false;
    bool deinterlace = false;
    std::uint32_t passthrough_level = 0;
    std::uint32_t audio_passthrough_level = 0;
    audio_decoder_factory audio_factory;  // empty: the library's decoders
};

class receiver_wrapper : public vyn::common::receiver::i_advertisable, private vynlib_init {
public:
    receiver_wrapper(const VYNlib_source_t* source, const wrapper_options& options);
    // The nested form: built and destroyed by `parent`.
    struct nested_options {
        std::uint32_t color_format = 0, color_format_alpha = 0;
        bool high_bit_depth = false, output_unrestricted = false, deinterlace = false;
        audio_decoder_factory audio_factory;
    };
    receiver_wrapper(const std::string& source_name, const std::string& source_url, const nested_options& options,
                     native_receiver& parent, int routing_hops, receiver_context& context,
                     const std::array<std::uint8_t, 3>& streams);
    ~receiver_wrapper() override;
    receiver_wrapper(const receiver_wrapper&) = delete;
    receiver_wrapper& operator=(const receiver_wrapper&) = delete;

    void connect(const VYNlib_source_t* source);

    // What advertisers read and ask (receiver_advertisable.cpp).
    const char* get_name() const override;
    vyn::common::receiver::monitor& get_monitor() override { return status_; }
    void get_stream_flags(bool& video, bool& audio, bool& metadata) const override;
    void connect(const char* source_name, const char* source_url) override;
    int capture_v3(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                   VYNlib_metadata_frame_t* metadata, std::uint32_t wait_ms);
    int capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                   VYNlib_metadata_frame_t* metadata, std::uint32_t wait_ms);
    bool send_metadata(const char* text, std::int64_t timecode, bool from_application);
    void add_connection_metadata(const char* text);
    void clear_connection_metadata();
    bool set_tally(bool on_program, bool on_preview);
    void get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped);
    void get_queue(VYNlib_recv_queue_t* queue);
    int get_no_connections();
    bool get_source_name(const char** out, std::uint32_t wait_ms);
    bool set_bandwidth(int value);
    bool set_enabled_streams(bool video, bool audio, bool metadata);
    std::array<std::uint8_t, 3> get_enabled_streams() const;
    bool is_busy() const { return busy_.load(); }
    bool wait_while_switching();
    void signal_status_change();
    // A received metadata frame for the active receiver's output; false
    // without one (the caller frees the frame then).
    bool push_metadata_frame(const VYNlib_metadata_frame_t& frame);
    void set_video_allocator(void* opaque, VYNlib_video_allocate_t allocate, VYNlib_video_free_t free);
    void set_audio_allocator(void* opaque, VYNlib_audio_allocate_t allocate, VYNlib_audio_free_t free);

    receiver_context& context() { return *context_; }
    const std::string& name() const { return full_name_; }
    vyn::common::receiver::monitor& status() { return status_; }
    // A status property's value, empty when never set.
    std::string status_value(const std::string& name) const { return status_.value(name).value_or(""); }
    // Null while none is active.
    native_receiver* active_native() { return native_.get(); }
    bool plugin_active() const;
    // What the active receiver's source reports of itself (through a route,
    // or from a plug-in); false while none is active.
    bool read_source_status(source_status& out) const;

private:
    // What both forms share: the output options, the parent and the hops.
    receiver_wrapper(const nested_options& options, native_receiver* parent, int routing_hops);
    static nested_options output_of(const wrapper_options& options);
    void close_receivers();
    bool try_direct_url();
    bool try_plugin(bool force);
    bool plugin_lists_source(bool open);
    // `url_from_finder`: the finder listed it; otherwise the application or a
    // route gave it, and it is kept after a loss.
    void create_native(const std::string& url, bool url_from_finder);
    void resolve_app_url();
    void monitor_main();
    void set_current_source(const char* name);
    void post_source_change(const std::string& name);
    std::array<std::uint8_t, 3> get_enabled_streams_unlocked() const;
    template <class Native, class Plugin>
    int capture_step(std::uint32_t wait_ms, Native&& native, Plugin&& plugin);

    std::string source_name_;
    std::string source_url_;
    std::uint32_t color_format_, color_format_alpha_;
    bool high_bit_depth_, output_unrestricted_, deinterlace_;
    native_receiver* parent_ = nullptr;
    int routing_hops_ = 8;
    Processing::VYN::Plugins::Lib::strings::unique_name unique_name_;
    std::string full_name_;
    std::unique_ptr<Processing::VYN::Config::settings> config_;
    vyn::common::receiver::monitor status_;
    std::unique_ptr<receiver_context> owned_context_;  // none for a nested wrapper
    receiver_context* context_ = nullptr;
    audio_decoder_factory audio_factory_;

    mutable std::shared_mutex lock_;
    std::unique_ptr<native_receiver> native_;
    std::unique_ptr<receiver_plugin> plugin_;  // never both set
    vyn_plugin_handler plugin_handler_;
    std::atomic<bool> tally_program_{false}, tally_preview_{false};
    std::atomic<bool> busy_{false};
    // One connect at a time: the application's and a discovery server's may
    // come at once, and each joins and restarts `monitor_thread_`.
    std::mutex connect_lock_;
    std::shared_mutex connection_metadata_lock_;
    std::vector<std::string> connection_metadata_;
    std::thread monitor_thread_;
    std::atomic<bool> stop_{false};
    std::condition_variable_any receiver_ready_;
    std::atomic<bool> capture_abort_{false};  // a capture waiting for a receiver returns
    mutable std::mutex streams_lock_;
    std::array<std::uint8_t, 3> enabled_streams_{1, 1, 1};

    std::mutex event_mutex_;
    std::condition_variable event_cond_;
    std::string current_source_;
    std::uint32_t change_count_ = 0, seen_count_ = 0;
    bool source_changed_ = false;
};

// Every text the receive interface hands out is made by the first (null for
// an empty text) and released by the second.
char* make_receiver_string(const std::string& text);
void free_receiver_string(const char* text);

}  // namespace vyn::reference::recv
