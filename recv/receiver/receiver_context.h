#pragma once
// What an application receiver shares with the receivers it opens: the frame
// allocators, logger, finder, settings, status, the application list, the
// passthrough choice made at creation, the bandwidth flags and the quality
// message every connection announces.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/audio/audio_frame_allocator.h"
#include "tdns/monitor/monitor.h"
#include "recv/receiver/source_finder.h"
#include "recv/receiver/video_frame_allocator.h"

namespace Processing::VYN::Config {
class settings;
class logger;
class app_nap;
}  // namespace Processing::VYN::Config

namespace vyn::reference::recv {

// Passthrough mask bits, by format family.
enum passthrough_mask_bit : std::uint64_t {
    mask_tavicor = 0x01,
    mask_h264 = 0x02,
    mask_a264 = 0x04,
    mask_hevc = 0x08,
    mask_aevc = 0x10,
    mask_aac = 0x20,
    mask_opus = 0x40,
    mask_protected = 0x80,
};

class receiver_context {
public:
    receiver_context(std::uint32_t passthrough_level, std::uint32_t audio_passthrough_level,
                     std::uint64_t passthrough_mask, bool low_quality, bool metadata_only,
                     bool audio_only);
    ~receiver_context();
    receiver_context(const receiver_context&) = delete;
    receiver_context& operator=(const receiver_context&) = delete;

    // The families that pass undecoded for the two levels, less those whose
    // key is "false" in the receiver's own settings (never the global ones).
    static std::uint64_t codec_passthrough_mask(std::uint32_t level, std::uint32_t audio_level,
                                                const Processing::VYN::Config::settings& store);

    // False when the quality cannot change here or does not change.
    bool set_low_quality(bool low);
    // Lock-free: asked while transport locks are held, which the quality
    // lock's holders take in turn.
    bool low_quality() const;
    std::string quality_message() const;
    // The quality lock, held for reading while the message is sent.
    std::shared_mutex& quality_lock() const { return quality_lock_; }
    const std::string& quality_message_locked() const { return quality_message_; }
    bool low_quality_locked() const { return low_quality_.load(std::memory_order_relaxed); }

    video_frame_allocator video_allocator;
    audio_frame_allocator audio_allocator;
    std::shared_ptr<Processing::VYN::Config::logger> logger;
    std::shared_ptr<source_finder> finder;
    const Processing::VYN::Config::settings* config = nullptr;
    vyn::common::monitor* monitor = nullptr;
    std::vector<std::map<std::string, std::string>> app_list;
    const std::uint32_t passthrough_level;
    const std::uint32_t audio_passthrough_level;
    const std::uint64_t passthrough_mask;
    const bool metadata_only;
    const bool audio_only;
    const bool quality_switchable;

private:
    void build_quality_message();

    mutable std::shared_mutex quality_lock_;
    std::atomic<bool> low_quality_;  // written under the quality lock
    std::uint64_t quality_counter_ = 0;
    std::string quality_message_;
    std::shared_ptr<Processing::VYN::Config::app_nap> activity_;
};

}  // namespace vyn::reference::recv
