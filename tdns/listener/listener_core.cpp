#include "tdns/listener/listener_core.h"

#include <algorithm>
#include <chrono>

#include "core/logging/logger.h"

namespace vyn::tdns {

namespace {

// What a stored record takes: its texts and what holds them (the record, its
// list, index and name entries), so that many small texts count as well as
// one large one.
size_t footprint(const endpoint_details& e) {
    constexpr size_t text = sizeof(std::string), entries = 256;
    size_t n = sizeof(endpoint_details) + entries + 2 * e.name().size() + e.input_name().size() + e.metadata().size();
    for (const auto& g : e.groups_const()) n += text + g.size();
    for (const auto& c : e.control_capabilities_const()) {
        n += sizeof(command_t) + c.name.size();
        for (const auto& a : c.args) n += sizeof(arg_t) + a.type.size() + a.name.size();
    }
    for (const auto& p : e.monitor_capabilities_const()) n += sizeof(property_t) + p.name.size() + p.type.size();
    return n;
}

}  // namespace

listener::listener(const asio::ip::tcp::endpoint& server, listener_event_handler* handler,
                   message_client_options options)
    : message_client(server, options), handler_(handler) {}

listener::~listener() { shut_down(); }

void listener::shut_down() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (shut_down_) return;
        shut_down_ = true;
    }
    stop();
    stop_writer();
    handler_->on_connection(status_destroyed);
}

void listener::query() {
    if (is_usable()) post(query_message());
}

void listener::send_control_request(const std::string& xml) {
    if (is_usable() && !xml.empty()) post(xml);
}

void listener::send_monitor_request(const std::string& xml) {
    if (is_usable() && !xml.empty()) post(xml);
}

uint64_t listener::wait_for_change(uint64_t last_seen, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> l(lock_);
    auto moved = [&] { return counter_ > last_seen; };
    if (timeout_ms == wait_forever) {
        changed_.wait(l, moved);
    } else {
        // One deadline for the whole wait: spurious wake-ups do not extend it.
        changed_.wait_until(l, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), moved);
    }
    return counter_;
}

uint64_t listener::get_endpoints(endpoint_list& out) const {
    std::lock_guard<std::mutex> g(lock_);
    out = endpoints_;
    return counter_;
}

uint64_t listener::get_index(endpoint_index& out) const {
    std::lock_guard<std::mutex> g(lock_);
    out = index_;
    return counter_;
}

listener::endpoint_ptr listener::find_endpoint(const unique_id& id) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : it->second;
}

std::string listener::get_listener_id() const {
    std::lock_guard<std::mutex> g(lock_);
    return listener_id_;
}

void listener::set_listener_id(const std::string& id) {
    std::lock_guard<std::mutex> g(lock_);
    listener_id_ = id;
}

void listener::connection_lost() {
    clear_queue();
    handler_->on_connection(status_lost);
}

void listener::reconnected() {
    const std::string id = get_listener_id();
    if (id.empty()) return;
    // The server learns who came back before it is asked for its list.
    post("<reconnect/><listener_id>" + id + "</listener_id>" + kind_tag());
    post(query_message());
    handler_->on_connection(status_connected);
}

void listener::on_disconnected() {
    message_client::on_disconnected();
    asks_again_ = true;
    handler_->on_connection(is_compatible() ? status_failed_after_check : status_failed);
}

void listener::on_connected() {
    start_writer();
    // Connected on a later attempt: the query posted before the first one
    // went with the queue when it failed.
    if (asks_again_.exchange(false)) post(query_message());
    handler_->on_connection(status_connected);
}

void listener::on_stopped() {
    stop_writer();
    handler_->on_connection(status_stopped);
}

void listener::apply_change(const std::function<std::vector<unique_id>()>& update, uint32_t kind) {
    std::vector<unique_id> ids;
    {
        std::lock_guard<std::mutex> g(lock_);
        ids = update();
        ++counter_;
    }
    changed_.notify_all();
    handler_->on_change(kind, ids);
}

unique_id listener::erase_endpoint(const unique_id& id) {
    auto it = index_.find(id);
    if (it == index_.end()) return unique_id{};
    // The list entry of this very record: a same-name entry may be a newer
    // record under another id that must stay listed.
    if (auto named = by_name_.find(it->second->name()); named != by_name_.end() && *named->second.at == it->second) {
        stored_bytes_ -= named->second.bytes;
        endpoints_.erase(named->second.at);
        by_name_.erase(named);
    }
    index_.erase(it);
    return id;
}

std::vector<unique_id> listener::erase_endpoints(const std::vector<unique_id>& ids) {
    std::vector<unique_id> held;
    for (const auto& id : ids) {
        if (!index_.count(id)) continue;
        erase_endpoint(id);
        held.push_back(id);
    }
    return held;
}

unique_id listener::store_endpoint(const endpoint_ptr& record) {
    auto named = by_name_.find(record->name());
    const size_t bytes = footprint(*record);
    const size_t replaced = named == by_name_.end() ? 0 : named->second.bytes;
    const bool too_many = named == by_name_.end() && endpoints_.size() >= max_endpoints;
    if (too_many || stored_bytes_ - replaced + bytes > max_endpoint_bytes) {
        if (!told_full_) {
            told_full_ = true;
            auto log = Processing::VYN::Config::logger::get("vynl|" + server_endpoint().address().to_string());
            log->log(Processing::VYN::Config::log_warning,
                     "the discovery server at %s names more than %zu endpoints or %zu MiB of them; dropping \"%.64s\" "
                     "and later ones",
                     server_endpoint().address().to_string().c_str(), max_endpoints, max_endpoint_bytes >> 20,
                     record->name().c_str());
        }
        return unique_id{};
    }
    if (endpoints_.size() < max_endpoints) told_full_ = false;
    if (named != by_name_.end()) {
        const endpoint_ptr& same = *named->second.at;
        // The replaced record's id goes too, or a later removal of that stale
        // id would find nothing to match and the index would only grow.
        auto old = index_.find(same->id());
        if (old != index_.end() && old->second == same) index_.erase(old);
        stored_bytes_ -= named->second.bytes;
        endpoints_.erase(named->second.at);
        by_name_.erase(named);
    }
    endpoints_.push_back(record);
    stored_bytes_ += bytes;
    by_name_[record->name()] = {std::prev(endpoints_.end()), bytes};
    index_[record->id()] = record;
    return record->id();
}

}  // namespace vyn::tdns
