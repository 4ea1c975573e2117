/*
 * Builds a sender out of one child per accepting plug-in and spreads each frame over the children.
 * On the way down, the parent hands a frame to each child, which either passes it to its plug-in
 * instance or completes its share at once; a pooled countdown joins the shares again. On the way
 * up, plug-ins report absolute counts to their child, which sends only the change to the parent
 * for its totals. Children are added while the sender is being created, before the caller gets it.
 */
#include "plugins/plugin_sender_fanout.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/memory/block_pool.h"
#include "plugins/plugin_detection.h"

namespace Processing::VYN::plugins {

using Processing::VYN::Plugins::Lib::memory::block_pool;

namespace {

// Countdown blocks of every fan-out in the process; a block is 51 bytes
// including the pool's header words.
constexpr std::size_t countdown_block = 51;

block_pool& completion_pool() {
    static block_pool& pool = *new block_pool;  // never destroyed: threads left running at exit still use it
    return pool;
}

}  // namespace

// One per frame sent: counts the children's completions down and completes
// the caller's frame after the last.
class send_parent_instance::async_completion_count final : public VYN_send_async_completion {
public:
    // The count must be at least one, since only the step from one to zero completes the frame and
    // frees the block.
    async_completion_count(std::uint32_t remaining, VYN_send_async_completion* completion)
        : remaining_(remaining), completion_(completion) {}

    void completed() override {
        // fetch_sub returns the value before the subtraction: with three children the calls see 3,
        // 2 and 1, and only the one that sees 1 goes on. The acquire-release order makes the other
        // threads' work visible to it before the object is destroyed.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        // Copied out first, because the object is destroyed and its block returned to the pool
        // before the caller is told.
        VYN_send_async_completion* caller = completion_;
        this->~async_completion_count();
        completion_pool().release(this);
        if (caller) caller->completed();
    }

private:
    std::atomic<std::uint32_t> remaining_;
    VYN_send_async_completion* completion_;
};

// The 16 covers the pool's header words. With 8-byte pointers the object typically takes 24 bytes,
// so 40 of the 51 are used.
static_assert(sizeof(send_parent_instance::async_completion_count) + 16 <= countdown_block,
              "a countdown fits its pool block");

send_parent_instance::send_parent_instance(std::shared_ptr<plugin_detection> host, send_data_callbacks* owner)
    : host_(std::move(host)), owner_callbacks_(owner) {}

send_parent_instance::~send_parent_instance() {
    // The children go while the parent's counts and its share of the host still exist, so a
    // plug-in that reports during its own destruction still finds them, and its library stays
    // open.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) delete *it;
}

void send_parent_instance::add_child(send_interface* factory, VYN_plugin_value_t context) {
    auto child = std::make_unique<send_child_instance>(this, factory);
    // Room first, so that keeping an accepted instance cannot fail.
    std::unique_lock<std::shared_mutex> hold(children_lock_);
    children_.reserve(children_.size() + 1);
    hold.unlock();
    // The plug-in's create runs without the lock. If it declines, the child is freed here and was
    // never visible to fan_out.
    if (!child->create(context)) return;
    hold.lock();
    children_.push_back(child.release());
}

template <class Send>
void send_parent_instance::fan_out(const void* frame, VYN_send_async_completion* completion, Send send) {
    // Shared, so that several threads can send at once while the list of children cannot change.
    std::shared_lock<std::shared_mutex> hold(children_lock_);
    if (completion == nullptr) {
        for (auto* child : children_) (child->*send)(frame, nullptr);
        return;
    }
    void* block = completion_pool().acquire(countdown_block);
    // The full count is set before any child is called, because a child may complete its share
    // inside the call. Counting up along the way could reach zero early and complete the frame
    // while later children still need it. After the last child's call the countdown may already be
    // gone, so it is not touched again.
    auto* countdown = new (block) async_completion_count(static_cast<std::uint32_t>(children_.size()), completion);
    for (auto* child : children_) (child->*send)(frame, countdown);
}

void send_parent_instance::send_video(const void* frame, VYN_send_async_completion* completion) {
    fan_out(frame, completion, &send_child_instance::send_video);
}
void send_parent_instance::send_audio(const void* frame, VYN_send_async_completion* completion) {
    fan_out(frame, completion, &send_child_instance::send_audio);
}
void send_parent_instance::send_metadata(const void* frame, VYN_send_async_completion* completion) {
    fan_out(frame, completion, &send_child_instance::send_metadata);
}

void send_parent_instance::add_tally(std::uint32_t d_program, std::uint32_t d_preview) {
    std::unique_lock<std::shared_mutex> hold(counts_lock_);
    // The changes are unsigned and wrap: a child going from 5 to 2 passes 4294967293, and adding
    // that modulo 2^32 lowers the total by 3. The owner is called under the lock, so it gets the
    // flags in the order the totals changed; its callback must not lead back into a count report
    // on the same thread.
    tally_total_[0] += d_program;
    tally_total_[1] += d_preview;
    if (owner_callbacks_) owner_callbacks_->on_tally(tally_total_[0] != 0, tally_total_[1] != 0);
}

void send_parent_instance::add_connections(std::uint32_t d_video0, std::uint32_t d_video1, std::uint32_t d_audio) {
    std::unique_lock<std::shared_mutex> hold(counts_lock_);
    connections_total_[0] += d_video0;
    connections_total_[1] += d_video1;
    connections_total_[2] += d_audio;
    if (owner_callbacks_)
        owner_callbacks_->on_connections(connections_total_[0] != 0, connections_total_[1] != 0,
                                         connections_total_[2] != 0);
}

send_child_instance::~send_child_instance() {
    // The instance goes back to the factory that made it; a child whose create failed has none.
    if (instance_) factory_->destroy(instance_);
}

bool send_child_instance::create(VYN_plugin_value_t context) {
    // The child itself is the plug-in's callback target, so it has to live as long as the instance
    // does.
    const VYN_plugin_send_settings settings{context, this};
    send_inst_interface* made = nullptr;
    const bool ok = factory_->create(&made, &settings);
    if (!ok || made == nullptr) return false;
    instance_ = made;
    return true;
}

void send_child_instance::on_data(void* value) {
    if (auto* owner = parent_->owner()) owner->on_data(value);
}

void send_child_instance::on_tally(std::uint32_t program, std::uint32_t preview) {
    // exchange pairs each new count with exactly the one it replaces, so the changes still add up
    // when two threads report at once. A report that changes nothing ends here without calling the
    // owner.
    const std::uint32_t old_program = tally_[0].exchange(program);
    const std::uint32_t old_preview = tally_[1].exchange(preview);
    if (old_program == program && old_preview == preview) return;
    parent_->add_tally(program - old_program, preview - old_preview);
}

void send_child_instance::on_connections(std::uint32_t video0, std::uint32_t video1, std::uint32_t audio) {
    const std::uint32_t o0 = connections_[0].exchange(video0);
    const std::uint32_t o1 = connections_[1].exchange(video1);
    const std::uint32_t o2 = connections_[2].exchange(audio);
    if (o0 == video0 && o1 == video1 && o2 == audio) return;
    parent_->add_connections(video0 - o0, video1 - o1, audio - o2);
}

void send_child_instance::send_video(const void* frame, VYN_send_async_completion* completion) {
    std::uint32_t kind = 2;
    // A null frame keeps kind 2 and is therefore completed unsent. memcpy reads the four bytes at
    // offset 12 without relying on alignment.
    if (frame != nullptr) std::memcpy(&kind, static_cast<const std::uint8_t*>(frame) + 12, sizeof kind);
    // Only kinds 0 and 1 have consumers to count; any other is completed unsent.
    const bool wanted = kind <= 1 && connections_[kind].load() != 0;
    if (wanted) {
        instance_->send_video(frame, completion);
    } else if (completion) {
        completion->completed();
    }
}

void send_child_instance::send_audio(const void* frame, VYN_send_async_completion* completion) {
    if (connections_[2].load() != 0) {
        instance_->send_audio(frame, completion);
    } else if (completion) {
        completion->completed();
    }
}

void send_child_instance::send_metadata(const void* frame, VYN_send_async_completion* completion) {
    // No count is kept for metadata, so it goes to the plug-in whether or not video or audio has
    // consumers.
    instance_->send_metadata(frame, completion);
}

bool plugin_detection::create(send_inst_interface** instance, const VYN_plugin_send_settings* settings) {
    if (instance == nullptr) return false;
    *instance = nullptr;
    if (settings == nullptr || settings->callbacks == nullptr) return false;
    auto parent = std::make_unique<send_parent_instance>(shared_from_this(), settings->callbacks);
    {
        std::shared_lock<std::shared_mutex> hold(plugins_lock_);
        for (auto& p : plugins_)
            if (p.send) parent->add_child(p.send, settings->context);
    }
    // Without an accepting plug-in the parent is freed and the caller's pointer stays null. This
    // also ensures that a sender given out has at least one child, which the countdown relies on.
    if (parent->empty()) return false;
    *instance = parent.release();
    return true;
}

// Deleting the parent gives up its share of the host, possibly the last one, so no member may be
// used after it.
void plugin_detection::destroy(send_inst_interface* instance) {
    // Only parents made by create come back here.
    delete static_cast<send_parent_instance*>(instance);
}

}  // namespace Processing::VYN::plugins
