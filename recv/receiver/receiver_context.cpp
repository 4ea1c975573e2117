/*
 * Keeps the low-quality flag and the text announcing it in step: both change together under the
 * exclusive quality lock, while the flag alone can be read without it. Contexts limited to audio
 * or metadata have no such text and refuse the change. The mask function is static because the
 * constructor takes its finished result.
 */
#include "recv/receiver/receiver_context.h"

#include <cstdio>
#include <mutex>

#include "core/logging/logger.h"
#include "core/protocol/vocabulary.h"
#include "core/settings/settings.h"
#include "core/system/app_nap.h"

namespace vyn::reference::recv {

receiver_context::receiver_context(std::uint32_t level, std::uint32_t audio_level,
                                   std::uint64_t mask, bool low, bool metadata, bool audio)
    : passthrough_level(level),
      audio_passthrough_level(audio_level),
      passthrough_mask(mask),
      metadata_only(metadata),
      audio_only(audio),
      quality_switchable(!audio && !metadata),
      low_quality_(low),
      activity_(Processing::VYN::Config::app_nap::get()) {
    // No lock is needed while the object is still being built. Otherwise the text stays empty,
    // which receivers skip when sending.
    if (quality_switchable) build_quality_message();
}

receiver_context::~receiver_context() = default;

std::uint64_t receiver_context::codec_passthrough_mask(std::uint32_t level, std::uint32_t audio_level,
                                                       const Processing::VYN::Config::settings& store) {
    std::uint64_t mask = 0;
    switch (level) {
        case 1: case 2: mask = 0x01; break;
        case 3: mask = 0x03; break;
        case 4: mask = 0x0B; break;
        case 5: mask = 0x1F; break;
        case 6: mask = 0x9F; break;
        default: break;
    }
    // Audio bits are added to the video bits, then the keys remove families from the sum. Video
    // level 3 gives 0x03 and audio level 5 makes it 0x63; switching the h264 key off clears 0x06
    // and leaves 0x61.
    switch (audio_level) {
        case 3: case 4: mask |= 0x20; break;
        case 5: mask |= 0x60; break;
        case 6: mask |= 0xE0; break;
        default: break;
    }
    struct key_bits {
        const char* key;
        std::uint64_t bits;
    };
    static constexpr key_bits keys[] = {
        {"vyn.codec.tqc.passthrough", mask_tavicor},
        {"vyn.codec.h264.passthrough", mask_h264 | mask_a264},
        {"vyn.codec.h265.passthrough", mask_hevc | mask_aevc},
        {"vyn.codec.aac.passthrough", mask_aac},
        {"vyn.codec.opus.passthrough", mask_opus},
        {"vyn.codec.protected.passthrough", mask_protected},
    };
    for (const auto& k : keys)
        if (!store.get_bool_local(k.key)) mask &= ~k.bits;
    return mask;
}

void receiver_context::build_quality_message() {
    // The text states high quality, hence the negation. The counter rises with each build, so
    // callers must hold the lock exclusively once the context is shared.
    quality_message_ = protocol::make_quality_text(!low_quality_.load(std::memory_order_relaxed), quality_counter_++);
}

bool receiver_context::set_low_quality(bool low) {
    if (!quality_switchable) return false;
    std::unique_lock<std::shared_mutex> hold(quality_lock_);
    if (low == low_quality_.load(std::memory_order_relaxed)) return false;
    low_quality_.store(low, std::memory_order_release);
    build_quality_message();
    return true;
}

bool receiver_context::low_quality() const { return low_quality_.load(std::memory_order_acquire); }

std::string receiver_context::quality_message() const {
    std::shared_lock<std::shared_mutex> hold(quality_lock_);
    return quality_message_;
}

}  // namespace vyn::reference::recv
