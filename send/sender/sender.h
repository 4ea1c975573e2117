/*
 * Each picture, sound block or metadata text given to a send call is built into a stream message,
 * placed in a pack and passed to the server, so encoding, copying and refusal are settled before
 * the server sees anything. An uncompressed picture is encoded twice, at full quality on the
 * calling thread and at proxy size on a worker, and both results travel in one pack. Traffic the
 * other way comes through the bridge object, which is built into the sender and refers back to it.
 * The conversion and scaling buffers are kept in the sender and reused from picture to picture.
 */
#pragma once
// The sender engine behind every send handle: its configuration and source
// name, the full-quality and proxy compressors with their payload pools, the
// server that carries its messages to receivers, and the bridge through which
// that server talks back.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/color/color_info.h"
#include "core/memory/block_pool.h"
#include "core/threads/async_worker.h"
#include "send/intake/audio_frame.h"
#include "send/intake/video_frame.h"
#include "send/sender/sender_config.h"
#include "send/sender/server_port.h"
#include "send/server/server.h"
#include "send/video_compressor/video_compressor.h"

namespace Processing::VYN::Config {
class settings;
class logger;
}  // namespace Processing::VYN::Config

namespace vyn::reference::send {

class sender;

using multicast_stream = multicast_stream_config;

// How the server reaches back into its sender: six events passed on to the
// send context, the rest answered here.
class sender_callbacks final : public server::callbacks {
public:
    // Both references are kept for the life of the bridge, so the sender and the send context must
    // outlive it. The sender meets its half by holding the bridge as a member.
    sender_callbacks(sender& owner_sender, send::callbacks& owner) : sender_(owner_sender), owner_(owner) {}

    void on_metadata(const int64_t* timecode, const char* text) override { owner_.on_metadata(timecode, text); }
    void on_tally(bool on_program, bool on_preview) override { owner_.on_tally(on_program, on_preview); }
    void on_connection_count(uint32_t count) override { owner_.on_connection_count(count); }
    void on_enabled_streams(uint32_t proxy_video, uint32_t full_video, uint32_t audio) override {
        owner_.on_enabled_streams(proxy_video, full_video, audio);
    }
    void on_codec_options(bool skip_block, bool short_dc) override { owner_.on_codec_options(skip_block, short_dc); }
    void on_keyframe_request(uint32_t stream) override { owner_.on_keyframe_request(stream); }
    // The bodies from here on stand outside the class because sender is only forward-declared at
    // this point, and its members cannot be reached until it is complete.
    void set_peer_versions(int video, int audio, int metadata) override;
    void set_codec_options(bool skip_block_allowed, bool short_dc_allowed) override;
    void release_pools() override;
    // 300000 ms is five minutes.
    int32_t pool_release_interval_ms() override { return 300000; }
    bool tcp_enabled() override;
    bool tcp_congestion_control() override;
    bool unicast_enabled() override;
    bool unicast_congestion_control() override;
    bool rudp_enabled() override;
    bool multicast_enabled() override;
    bool multicast_congestion_control() override;
    const multicast_stream_config* multicast_config(int kind, uint8_t* ttl) override;
    const multicast_stream_config* audio_multicast_config(uint8_t* ttl) override;
    // Handed back by reference, so the vector must live on after the call; a temporary cannot be
    // returned here.
    const std::vector<address_mask>& allowed_adapters() override;

private:
    sender& sender_;
    send::callbacks& owner_;
};

// The plain pointers are borrowed, so this struct frees none of them. The logger is shared and the
// name is held as the struct's own string.
struct sender_create_args {
    const Processing::VYN::Config::settings* settings = nullptr;
    vyn::common::sender::monitor* monitor = nullptr;
    std::shared_ptr<Processing::VYN::Config::logger> logger;
    std::string name;
    callbacks* owner = nullptr;
    uint16_t source_list_port = 0;
    const char* groups = nullptr;
    int repeat_last_frames = 1;
    bool routing = false;
    const char* web_control_template = nullptr;
    bool announce = true;  // false: neither DNS-SD nor discovery servers hear of it
};

class sender {
public:
    // Null when the server does not run. Without a factory the library's
    // own server is made.
    static std::unique_ptr<sender> create(const sender_create_args& args, const server_factory& factory = {});
    ~sender();
    // A copy is ruled out because the bridge holds a reference to its sender; a copied bridge
    // would still call into the original.
    sender(const sender&) = delete;
    sender& operator=(const sender&) = delete;

    const std::string& full_name() const { return full_name_; }
    const std::string& metadata_text() const { return send_metadata_; }
    // 65535 is the answer when there is no server, so test is_running before treating the value as
    // a port to connect to.
    uint16_t port() const { return server_ ? server_->port() : 65535; }
    const std::vector<std::string>& groups() const { return groups_; }
    bool is_running() const { return server_ && server_->is_running(); }
    int32_t encoder_mode() const { return encoder_mode_; }
    sender_callbacks& bridge() { return bridge_; }
    const sender_config& config() const { return config_; }

    void set_tally(bool on_program, bool on_preview);
    void set_q_change_slow(bool slow);
    void add_connection_metadata(const char* text, int64_t timecode, int flags);
    void set_connection_metadata(const std::vector<std::string>& list, int index);
    void clear_connection_metadata();
    void set_failover(const char* name, const char* address);

    // Uncompressed video: converts, splits fields, encodes full and proxy.
    // False when refused (nothing sent).
    bool send_video(video_frame& frame, colorspace_type input, const char* metadata, color_info* colour,
                    uint32_t* fourcc_out);
    // False means that neither frame has a plane. True means the pack was handed on, not that both
    // messages were built: one that could not be made leaves its slot empty.
    bool send_compressed_video(uint32_t fourcc, video_frame* full, std::shared_ptr<const void> full_owner,
                               video_frame* proxy, std::shared_ptr<const void> proxy_owner, bool completion,
                               const char* metadata, color_info* colour);
    // Takes planar float: data_size is the byte distance from one channel to the next, not the
    // size of the whole block.
    void send_fltp_audio(const audio_frame& frame, const char* metadata);
    void send_compressed_audio(uint32_t fourcc, const audio_frame& frame, std::shared_ptr<const void> owner,
                               const char* metadata);
    void send_metadata(const char* text, int64_t timecode);

    // Bridge operations.
    void set_peer_versions(int32_t video, int32_t audio, int32_t metadata);
    void set_codec_options(bool skip_block_allowed, bool short_dc_allowed);
    void release_pools();
    void reinit_encoders(bool lock_both);

    // The array order is the reverse of the stream numbers used in messages: full quality is index
    // 0 here but stream 1, and the proxy is index 1 but stream 0. Go through these two accessors
    // rather than indexing by stream.
    Processing::VYN::Codecs::video_compressor& full_compressor() { return compressors_[0]; }
    Processing::VYN::Codecs::video_compressor& proxy_compressor() { return compressors_[1]; }

private:
    // Lets the bridge's methods reach private state without widening the public interface.
    friend class sender_callbacks;
    // Private, so other code gets a sender through create and has to deal with its null result.
    sender(const sender_create_args& args, const sender_config& config);

    // Declared only by name here and defined beside the video code; the methods below take them by
    // reference or untyped pointer, so this header does not need their layout.
    struct picture;
    struct proxy_job;
    bool convert_to_uyvy(video_frame& frame, colorspace_type input);
    void encode_and_send(const picture& pic, const color_info& colour, const char* metadata);
    stream_buffer* encode_video(const picture& pic, int stream, const color_info& colour, const char* metadata);
    stream_buffer* encode_proxy(const picture& pic, const color_info& colour, const char* metadata);
    // Static because the worker calls a plain function with untyped pointers: self is the sender
    // and job is a proxy_job.
    static void run_proxy_job(async_worker*, void* self, void* job);
    stream_buffer* build_compressed_video(const video_frame& frame, uint32_t fourcc, int stream,
                                          std::shared_ptr<const void>& owner, bool completion,
                                          const std::string& metadata, bool hdr);
    void hand_to_server(buffer_pack& pack);

    // Declared before server_, so it is constructed earlier and destroyed later, and stays valid
    // for the server's whole life. Keep this order.
    sender_callbacks bridge_;
    callbacks* owner_;
    vyn::common::sender::monitor* monitor_;
    std::shared_ptr<Processing::VYN::Config::logger> logger_;
    // May be null, which is why code that calls it tests it first.
    std::unique_ptr<server_port> server_;
    std::string full_name_;
    std::string send_metadata_;
    std::vector<std::string> groups_;
    int32_t encoder_mode_ = 2;
    std::array<Processing::VYN::Codecs::video_compressor, 2> compressors_;  // full, proxy
    sender_config config_;
    std::shared_mutex tally_lock_;
    bool on_program_ = false, on_preview_ = false;
    // Holds converted UYVY followed by alpha. A converted frame's planes point into it, so they
    // last only until the next conversion.
    std::vector<uint8_t> conversion_;
    // Apart from conversion_ because the proxy worker writes here while both encodes may still be
    // reading the converted picture.
    std::vector<uint8_t> proxy_scratch_;
    Processing::VYN::Plugins::Lib::memory::block_pool proxy_pool_, full_pool_, audio_pool_;
    // Declared after the compressors, scratch buffer and pools that its jobs use, so it is
    // destroyed before them.
    async_worker_ptr proxy_worker_;
    std::array<multicast_stream, 3> multicast_;  // proxy video, full video, audio
    std::string machine_part_;
};

}  // namespace vyn::reference::send
