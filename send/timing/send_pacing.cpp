/*
 * Fills in what the caller left open, with INT64_MAX meaning no timecode. The pacer wait comes
 * before the timecode step, so both a synthesised timecode and a rebase refer to the moment after
 * the wait.
 */
#include "send/timing/send_pacing.h"

namespace vyn::reference::send {
namespace {

// Zero counts as unset too.
void default_timestamp(int64_t& timestamp, send_clock& clock) {
    if (timestamp == INT64_MAX || timestamp == 0) timestamp = clock.wall_now();
}

}  // namespace

void apply_video_timing(video_frame& f, bool pace, locked_pacer& pacer, send_clock& clock) {
    default_timestamp(f.timestamp, clock);
    const bool field = is_single_field(f.frame_format);
    // A single field lasts half a frame, so at 25 frames per second it is paced at 50 and its
    // duration becomes 200000 instead of 400000.
    if (pace) pacer.tick(f.rate_d, int64_t(f.rate_n) * (field ? 2 : 1));
    if (f.timecode == INT64_MAX) {
        int64_t duration = frame_duration_100ns(f.rate_d, f.rate_n);
        if (field) duration /= 2;
        f.timecode = clock.next_video_timecode(duration);
    } else {
        clock.rebase(f.timecode);
    }
}

void apply_audio_timing(int64_t& timecode, int64_t& timestamp, int32_t sample_count, int32_t sample_rate,
                        bool pace, locked_pacer& pacer, send_clock& clock) {
    default_timestamp(timestamp, clock);
    if (pace) pacer.tick(sample_count, sample_rate);
    if (timecode == INT64_MAX) timecode = clock.next_audio_timecode(frame_duration_100ns(sample_count, sample_rate));
    else clock.rebase(timecode);
}

int64_t metadata_timecode(int64_t timecode, send_clock& clock) {
    return timecode == INT64_MAX ? clock.nearest_timecode() : timecode;
}

}  // namespace vyn::reference::send
