#pragma once
// What a connection's send queue does when its receiver lags. Video gives
// way first: past a few frames waiting, older frames are dropped (for
// long-GOP video everything up to the next keyframe, and a keyframe is asked
// for). Audio and metadata are never dropped. A receiver is cut off only
// when its queue stays over the limit for a while, nothing is sent from it
// for as long, or it grows past a hard bound: a new connection's window
// opens over several round trips, and a long path drains slowly at first,
// without its receiver having fallen behind.
//
// Not thread-safe: the connection calls it under its queue mutex.
#include <chrono>
#include <cstddef>
#include <vector>

#include "core/memory/ring_queue.h"
#include "send/server/buffer_item.h"

namespace vyn::reference::send {

class send_backlog {
public:
    using clock = std::chrono::steady_clock;
    using queue_type = ring_queue<buffer_item*>;

    // A queue of this many entries or more is over the limit.
    static constexpr std::size_t queue_limit = 17;
    // Past this many entries the receiver is cut at once.
    static constexpr std::size_t hard_limit = 256;
    // Video entries that may wait; more push older video out. While the
    // window opens, what waits drains later, so more may wait then.
    static constexpr int video_limit = 8;
    static constexpr int opening_video_limit = 48;
    static constexpr float drop_average = 1.5f;

    struct verdict {
        bool cut = false;            // close the connection
        bool drop = false;           // (pop) the popped entry is not sent
        bool want_keyframe = false;  // video was dropped up to a keyframe still to come
    };

    // The connection opened at `now` over a path of round trip `rtt`.
    void opened(clock::time_point now, std::chrono::microseconds rtt);

    // Puts `item` (a stop entry too) on `queue`. Entries that give way, it
    // among them, go to `dropped` instead; the caller releases them.
    verdict push(queue_type& queue, buffer_item* item, clock::time_point now, std::vector<buffer_item*>& dropped);
    // `item` was just taken off the front of `queue`; whether it is sent.
    // Entries that depend on a dropped one leave the queue for `dropped`.
    verdict popped(queue_type& queue, const buffer_item& item, clock::time_point now,
                   std::vector<buffer_item*>& dropped);

    int queued_video() const { return queued_video_; }
    float average() const { return average_; }

private:
    // Drops the queued video before place `keep_from` (from the front); with
    // none given, all long-GOP video, and waits for a keyframe.
    void drop_video_before(queue_type& queue, std::size_t keep_from, std::vector<buffer_item*>& dropped,
                           verdict& v);
    bool stayed_over(std::size_t size, clock::time_point now);
    static constexpr std::size_t none = std::size_t(-1);

    int queued_video_ = 0;
    float average_ = 0;
    // Long-GOP video was dropped: what follows it is dropped up to a keyframe.
    bool awaiting_keyframe_ = false;
    // The smoothed lag is not counted until the window had time to open.
    clock::time_point window_open_{};
    clock::duration stay_over_limit_ = std::chrono::seconds(2);
    clock::time_point over_since_{};
    clock::time_point last_progress_{};  // an entry last went to be sent, or came to an empty queue
    bool over_ = false;
    std::vector<buffer_item*> entries_;  // the queue while entries leave it
};

}  // namespace vyn::reference::send
