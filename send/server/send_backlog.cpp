#include "send/server/send_backlog.h"

#include "core/messages/wire_header.h"
#include "send/server/queue_average.h"

namespace vyn::reference::send {

namespace {

bool is_video(const buffer_item* e) { return e && e->message && e->message->type() == message_video; }
bool long_gop(const buffer_item* e) { return *e->message->flag(compressed) != 0; }
bool key(const buffer_item* e) { return *e->message->flag(keyframe) != 0; }

}  // namespace

void send_backlog::opened(clock::time_point now, std::chrono::microseconds rtt) {
    // The window doubles about once a round trip; what waited meanwhile then
    // drains over a few more.
    window_open_ = now + std::chrono::seconds(1) + 10 * rtt;
    stay_over_limit_ = std::chrono::seconds(2) + 5 * rtt;
}

send_backlog::verdict send_backlog::push(queue_type& queue, buffer_item* item, clock::time_point now,
                                         std::vector<buffer_item*>& dropped) {
    verdict v;
    if (!item) {  // a stop entry always goes on and never cuts
        queue.push_back(item);
        return v;
    }
    if (queue.empty()) last_progress_ = now;
    if (!is_video(item)) {
        queue.push_back(item);
    } else if (long_gop(item) && awaiting_keyframe_ && !key(item)) {
        dropped.push_back(item);
    } else {
        if (long_gop(item) && key(item)) awaiting_keyframe_ = false;
        queue.push_back(item);
        const int limit = now < window_open_ ? opening_video_limit : video_limit;
        if (++queued_video_ > limit) {
            // The oldest frames give way, or for long-GOP video every frame
            // before the newest keyframe after the oldest (if none, all).
            const int excess = queued_video_ - limit;
            std::size_t keep_from = none, at = 0;
            int seen = 0;
            queue.for_each([&](buffer_item* e) {
                if (is_video(e)) {
                    if (!long_gop(item)) {
                        if (seen == excess) keep_from = at;
                    } else if (seen > 0 && key(e)) {
                        keep_from = at;
                    }
                    ++seen;
                }
                ++at;
            });
            drop_video_before(queue, keep_from, dropped, v);
        }
    }
    v.cut = stayed_over(queue.size(), now);
    return v;
}

send_backlog::verdict send_backlog::popped(queue_type& queue, const buffer_item& item, clock::time_point now,
                                           std::vector<buffer_item*>& dropped) {
    verdict v;
    if (is_video(&item)) {
        --queued_video_;
        // While the window opens, lag says nothing about the receiver.
        if (now >= window_open_) {
            average_ = next_queue_average(average_, queued_video_);
            v.drop = average_ > drop_average;
        }
        if (v.drop && long_gop(&item)) {
            // What waits behind it depends on it, up to the next keyframe.
            std::size_t keep_from = none, at = 0;
            queue.for_each([&](buffer_item* e) {
                if (keep_from == none && is_video(e) && key(e)) keep_from = at;
                ++at;
            });
            drop_video_before(queue, keep_from, dropped, v);
        }
    }
    // Dropping is no progress: a receiver that takes nothing still stalls.
    if (!v.drop) last_progress_ = now;
    v.cut = stayed_over(queue.size(), now);
    return v;
}

void send_backlog::drop_video_before(queue_type& queue, std::size_t keep_from, std::vector<buffer_item*>& dropped,
                                     verdict& v) {
    entries_.clear();
    queue.for_each([&](buffer_item* e) { entries_.push_back(e); });
    queue.clear();
    for (std::size_t at = 0; at < entries_.size(); ++at) {
        buffer_item* e = entries_[at];
        const bool goes = is_video(e) && (keep_from == none ? long_gop(e) : at < keep_from);
        if (!goes) {
            queue.push_back(e);
            continue;
        }
        dropped.push_back(e);
        --queued_video_;
    }
    if (keep_from == none) {
        awaiting_keyframe_ = true;
        v.want_keyframe = true;
    }
}

bool send_backlog::stayed_over(std::size_t size, clock::time_point now) {
    if (size >= hard_limit) return true;
    // Nothing sent for that long, though entries wait: a receiver that reads
    // nothing is cut even when dropping video keeps its queue short.
    if (size > 0 && now - last_progress_ >= stay_over_limit_) return true;
    if (size < queue_limit) {
        over_ = false;
        return false;
    }
    if (!over_) {
        over_ = true;
        over_since_ = now;
    }
    return now - over_since_ >= stay_over_limit_;
}

}  // namespace vyn::reference::send
