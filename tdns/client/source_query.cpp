/*
 * Keeps a copy of one server's source list current from the messages its client delivers, and lets
 * other threads read it or wait for news. Each message changes the list and the count under one
 * lock, then wakes the waiters and calls on_change_. An announcement only holds a client whose
 * greeting describes the local source.
 */
#include "tdns/client/source_query.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace vyn::tdns {

namespace {
bool starts_nocase(const std::string& s, const char* prefix, size_t n) {
    return s.size() >= n && ::strncasecmp(s.data(), prefix, n) == 0;
}
}  // namespace

std::unique_ptr<source_query> source_query::create(const asio::ip::tcp::endpoint& server,
                                                   std::function<void()> on_change, client_options options) {
    std::unique_ptr<source_query> q(new source_query());
    // Set before the client exists, since building the client starts the connection whose messages
    // use on_change_ on another thread.
    q->on_change_ = std::move(on_change);
    auto* self = q.get();
    q->client_ = std::make_unique<client>(
        server, "<query/>", [self](const char* t, size_t n) { self->handle_message(std::string(t, n)); }, options);
    return q;
}

// The client's callback holds a raw pointer to this object, so the client goes first, while the
// lock and the list still exist.
source_query::~source_query() { client_.reset(); }

void source_query::handle_message(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // "<source", 7 characters: a full list (a single "<source ...>" too).
        if (starts_nocase(text, "<sources>", 7)) {
            source_list fresh;
            // Read into a fresh list, so a text that fails halfway leaves sources_ as it was.
            if (source_details::list_from_xml(text, fresh)) {
                if (fresh.size() > max_sources) fresh.resize(max_sources);
                sources_ = std::move(fresh);
            }
        } else if (starts_nocase(text, "<add_source>", 12) || starts_nocase(text, "<remove_source>", 15)) {
            const bool add = starts_nocase(text, "<add_source>", 12);
            auto d = source_details::from_xml(text, true);
            if (d && d->is_valid()) {
                auto same = std::find_if(sources_.begin(), sources_.end(), [&](auto& s) { return s->same_name(*d); });
                // Replaces the pointer, not the record, so lists copied by snapshot keep their
                // contents. In a full list a known name is still replaced, but a new one is
                // ignored.
                if (add && same != sources_.end()) *same = d;
                else if (add && sources_.size() < max_sources) sources_.push_back(d);
                else if (same != sources_.end()) sources_.erase(same);
            }
        }
        // Counts messages that changed nothing too.
        ++update_count_;
    }
    // The lock is released by now, so on_change_ may call snapshot or count.
    change_cv_.notify_all();
    if (on_change_) on_change_();
}

uint64_t source_query::snapshot(source_list& out) const {
    std::lock_guard<std::mutex> g(lock_);
    out = sources_;
    return update_count_;
}

size_t source_query::count() const {
    std::lock_guard<std::mutex> g(lock_);
    return sources_.size();
}

// With seen taken from snapshot no change is missed: if it gave 5 and a sixth message came since,
// this returns at once.
uint64_t source_query::wait(uint64_t seen, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> l(lock_);
    if (timeout_ms == 0xFFFFFFFFu) {
        change_cv_.wait(l, [&] { return update_count_ > seen; });
    } else {
        change_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return update_count_ > seen; });
    }
    return update_count_;
}

source_announcement::source_announcement(const asio::ip::tcp::endpoint& server, const source_details& details,
                                         client_options options)
    : details_(details), client_(std::make_unique<client>(server, details.to_xml(), nullptr, options)) {}

}  // namespace vyn::tdns
