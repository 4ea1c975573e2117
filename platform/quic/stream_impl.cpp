// A stream: sends queue here until the event thread hands them to ngtcp2;
// each completes once, true when acknowledged, false when the stream ends
// first.
#include "platform/quic/connection_impl.h"

namespace qor_quic::details {

std::shared_ptr<connection_impl> make_connection(registration_type& registration,
                                                 const connection_settings_type& settings, event_loop& loop) {
    return std::shared_ptr<connection_impl>(new connection_impl(registration, settings, loop), [](connection_impl* p) {
        // The last owner may let go on any thread, so the delete is posted to the connection's
        // loop, which must still be running then.
        p->loop().post([p] { delete p; });
    });
}

std::shared_ptr<stream_impl> make_stream(const std::shared_ptr<connection_impl>& connection, int64_t id,
                                         std::function<void()> on_release) {
    return std::shared_ptr<stream_impl>(new stream_impl(connection, id, std::move(on_release)), [](stream_impl* p) {
        // The stream's own reference keeps the connection, and so its loop, reachable here.
        // Deleting the stream drops that reference, which can post the connection's deletion in
        // turn.
        p->connection().loop().post([p] { delete p; });
    });
}

namespace {

struct request_pool {
    std::mutex mutex;
    std::vector<send_request*> free;
};
request_pool& requests() {
    static request_pool& pool = *new request_pool;  // in use until the last event thread ends
    return pool;
}

}  // namespace

send_request* take_send_request() {
    request_pool& pool = requests();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
            send_request* r = pool.free.back();
            pool.free.pop_back();
            return r;
        }
    }
    return new send_request;
}

void give_send_request(send_request* r) {
    // Cleared before the pool is locked, so whatever the completion captured is destroyed outside
    // the mutex.
    r->done = nullptr;
    r->count = 0;
    request_pool& pool = requests();
    std::lock_guard lock(pool.mutex);
    if (pool.free.size() < 4096) {
        // Reserved once to the cap of 4096, so later returns never allocate; requests beyond the
        // cap are deleted.
        if (pool.free.capacity() == 0) pool.free.reserve(4096);
        pool.free.push_back(r);
    } else {
        delete r;
    }
}

stream_impl::stream_impl(std::shared_ptr<connection_impl> connection, int64_t id, std::function<void()> on_release)
    : connection_(std::move(connection)), on_release_(std::move(on_release)), id_(id) {}

stream_impl::~stream_impl() {
    ended();
    release_owner();
}

void stream_impl::release_owner() {
    std::function<void()> release;
    {
        std::lock_guard lock(release_mutex_);
        // Taken out under the lock and called after it, so a second call finds nothing to run and
        // the callback may take locks itself.
        release = std::move(on_release_);
        on_release_ = nullptr;
    }
    if (release) release();
}

bool stream_impl::open(stream_type::closed_handler on_closed, stream_type::data_handler on_data) {
    {
        std::lock_guard lock(lock_);
        if (is_ended()) return false;
        // A depth above 1 means this thread already held the lock, as it does inside a callback.
        // The old handlers are parked because one of them may be the function now running.
        if (lock_.depth_held() > 1) {
            retired_closed_ = std::move(on_closed_);
            retired_data_ = std::move(on_data_);
        }
        on_closed_ = std::move(on_closed);
        on_data_ = std::move(on_data);
        detached_ = false;
    }
    // Only the first open of a local stream attaches it; a later one just replaces the handlers.
    // The posted task holds a reference, so the stream lives until it has run.
    if (local_ && !open_requested_) {
        open_requested_ = true;
        connection_->loop().post([self = shared_from_this()] { self->connection_->attach_stream(self); });
    }
    return true;
}

bool stream_impl::send(uint32_t count, const uint8_t* const* buffers, const uint32_t* lengths,
                       stream_type::completion done) {
    if (count > stream_type::max_buffers) {
        if (done) done(false);
        return false;
    }
    send_request* r = take_send_request();
    r->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        // Only pointers and lengths are copied, so the caller's bytes must stay valid and
        // unchanged until the completion is called.
        r->buffers[i].base = const_cast<uint8_t*>(buffers[i]);
        r->buffers[i].len = lengths[i];
    }
    {
        std::lock_guard lock(incoming_mutex_);
        // Tested under the mutex that ended() takes to empty the lists, so a request is either
        // queued in time to be completed there or refused here. The completion moves only on
        // acceptance; a refusal still has it to call with false.
        if (!is_ended() && !shutdown_requested_ && (!local_ || open_requested_)) {
            r->done = std::move(done);
            incoming_.push_back(r);
            connection_->post_flush();
            return true;
        }
    }
    give_send_request(r);
    if (done) done(false);
    return false;
}

bool stream_impl::shutdown() {
    {
        std::lock_guard lock(incoming_mutex_);
        if (is_ended()) return true;
        // Later sends are refused from here on, while requests already queued stay in place.
        shutdown_requested_ = true;
    }
    connection_->post_flush();
    return true;
}

bool stream_impl::close() {
    const uint32_t depth = lock_.depth_held();
    if (depth > 1) return false;
    if (depth == 1) {
        // Inside our own callback: let go of the callbacks at once; the
        // stream still ends gracefully behind us.
        detached_ = true;
        shutdown();
        return true;
    }
    if (local_ && !open_requested_) {
        ended();  // never opened: nothing in flight
        return true;
    }
    shutdown();
    if (event_loop::on_any_event_thread()) {
        detached_ = true;  // an event thread never waits for QUIC
        return true;
    }
    std::unique_lock lock(end_mutex_);
    // Waits for the handlers to be destroyed, not just for the stream to be marked ended, so none
    // of them can run after close returns from here.
    end_signal_.wait(lock, [&] { return handlers_done_; });
    return true;
}

void stream_impl::ended() {
    std::vector<send_request*> incoming;
    std::deque<send_request*> queue;
    {
        std::lock_guard lock(incoming_mutex_);
        // The first caller takes both lists and sets the flag under one lock; later callers, the
        // destructor among them, return here, so no completion runs twice.
        if (is_ended()) return;
        incoming.swap(incoming_);
        queue.swap(queue_);
        written_ = 0;
        std::lock_guard end(end_mutex_);
        ended_.store(true, std::memory_order_release);
    }
    for (send_request* r : queue) {
        // Moved out first, because giving the request back clears its completion and lets another
        // sender reuse it. No stream lock is held during the call, so the completion may call
        // send, which then returns false.
        auto done = std::move(r->done);
        give_send_request(r);
        if (done) done(false);
    }
    for (send_request* r : incoming) {
        auto done = std::move(r->done);
        give_send_request(r);
        if (done) done(false);
    }
    {
        stream_type::closed_handler closed;
        stream_type::data_handler data;
        {
            std::lock_guard lock(lock_);
            // Runs with the lock held, which is how close() called from this handler sees depth 1
            // and returns without waiting for itself.
            if (on_closed_ && !detached_) on_closed_();
            closed = std::move(on_closed_);
            data = std::move(on_data_);
        }
    }  // the handlers are gone before a waiting owner is let go
    {
        std::lock_guard end(end_mutex_);
        // Set under the mutex the waiter tests it with, so the wake-up cannot fall between that
        // test and the wait.
        handlers_done_ = true;
    }
    end_signal_.notify_all();
}

}  // namespace qor_quic::details
