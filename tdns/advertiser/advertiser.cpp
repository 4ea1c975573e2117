/*
 * Keeps one discovery server informed of the local endpoints and acts on the messages it sends
 * back. An added record is kept as XML in announced_ and posted to the writer's queue; a lost
 * connection clears that queue, so announced_ is the source for sending the set again. Status
 * changes travel separately through subscriptions_, which holds back until the writer's queue is
 * empty. Server messages are sorted by opening tag, and control requests run on control_pool_,
 * with handler_lock_ guarding the registrations, the waiting count and the running handlers.
 */
#include "tdns/advertiser/advertiser.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "tdns/messages/monitor_request.h"

namespace vyn::tdns {

namespace {

// Compares just the first count characters, in either letter case; a shorter text does not match.
bool begins_nocase(const std::string& text, const char* tag, size_t count) {
    return text.size() >= count && ::strncasecmp(text.c_str(), tag, count) == 0;
}

// The handler a pool worker is running, so that a handler removing itself
// does not wait for its own return.
thread_local control_request_handler* running_handler = nullptr;

}  // namespace

advertiser::advertiser(const asio::ip::tcp::endpoint& server, uint32_t kind, advertiser_options options)
    : message_client(server, options),
      kind_(kind),
      subscriptions_(
          kind, [this](const std::string& text) { return send_now(text); }, options.burst_pause,
          // The writer holds its queue's lock while it sends, so an empty queue
          // means every announcement so far is on its way.
          [this] { return queued() == 0; }) {}

advertiser::~advertiser() { shutdown(); }

void advertiser::shutdown() {
    {
        std::lock_guard<std::mutex> g(shutdown_lock_);
        // The derived destructors call this before the base destructor does, and the later call
        // ends here.
        if (shut_down_) return;
        shut_down_ = true;
    }
    // The connection goes first because its messages feed the control pool and the subscriptions
    // stopped below.
    stop();
    stop_writer();
    // Requests still queued are dropped: the pool keeps its stop rule.
    control_pool_.stop();
    subscriptions_.stop();
}

void advertiser::add(endpoint_details& record) {
    if (!is_usable()) return;
    start();
    // The id has to be settled before the next steps, since the subscriptions, the XML and
    // announced_ all use it.
    if (!record.id().is_v4()) record.set_id(unique_id::generate());
    subscriptions_.add_endpoint(record);
    auto text = std::make_shared<const std::string>(record.to_xml());
    {
        std::lock_guard<std::mutex> g(announced_lock_);
        // Stored before it is posted, so if the connection drops and the queue is cleared, the
        // next full resend still carries the record.
        announced_[record.id()] = text;
    }
    post(*text);
}

void advertiser::remove(const unique_id& id) {
    if (!is_usable()) return;
    {
        std::lock_guard<std::mutex> g(announced_lock_);
        // Taken out before the removal is posted, so a resend that starts later does not announce
        // the endpoint again.
        announced_.erase(id);
    }
    subscriptions_.remove_endpoint(id);
    post(removal_message(id));
}

void advertiser::publish(const unique_id& id, const name_value_list& changes) {
    if (!is_usable()) return;
    subscriptions_.publish(id, changes);
}

std::vector<unique_id> advertiser::announced_ids() const {
    std::lock_guard<std::mutex> g(announced_lock_);
    std::vector<unique_id> out;
    for (const auto& [id, text] : announced_) out.push_back(id);
    return out;
}

void advertiser::add_control_handler(const unique_id& id, control_request_handler* handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> g(handler_lock_);
    // A handler added twice under one id is listed twice, and a request is then queued for it
    // twice.
    control_handlers_[id].push_back(handler);
}

void advertiser::remove_control_handler(const unique_id& id, control_request_handler* handler) {
    std::unique_lock<std::mutex> g(handler_lock_);
    auto it = control_handlers_.find(id);
    if (it == control_handlers_.end()) return;
    auto& list = it->second;
    // Takes out one entry, so a handler added twice under an id needs two removals.
    if (auto h = std::find(list.begin(), list.end(), handler); h != list.end()) list.erase(h);
    if (list.empty()) control_handlers_.erase(it);
    for (const auto& [other, handlers] : control_handlers_)
        if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) return;  // still registered
    if (running_handler == handler) return;
    // The wait releases handler_lock_, which run_control needs in order to take the handler off
    // running_handlers_. A handler that is not running passes at once.
    handler_idle_.wait(g, [&] { return running_handlers_.find(handler) == running_handlers_.end(); });
}

void advertiser::run_control(control_request_handler* handler, const control_request& request) {
    {
        // A handler removed while its request waited is not called.
        std::lock_guard<std::mutex> g(handler_lock_);
        // Gives back the place taken in handle_server_control_request, even if the handler turns
        // out to be removed.
        --waiting_controls_;
        auto it = control_handlers_.find(request.id);
        if (it == control_handlers_.end() || std::find(it->second.begin(), it->second.end(), handler) == it->second.end())
            return;
        // Marked under the same lock as the check above, so remove_control_handler either takes
        // the handler out first or finds it running and waits. It is a count because more than one
        // worker can be inside the same handler.
        ++running_handlers_[handler];
    }
    control_request_handler* outer = running_handler;
    running_handler = handler;
    try {
        handler->handle(request);
    } catch (...) {
        // A handler's failure is its own; the pool goes on.
    }
    running_handler = outer;
    {
        std::lock_guard<std::mutex> g(handler_lock_);
        if (--running_handlers_[handler] == 0) running_handlers_.erase(handler);
    }
    handler_idle_.notify_all();
}

void advertiser::connection_lost() {
    subscriptions_.set_connected(false);
    // The cleared announcements are not lost: reconnected posts the whole set again from
    // announced_.
    clear_queue();
}

void advertiser::reconnected() {
    // The order matters: the reconnect message, then the announcements, then the status values.
    // resend_all fills the event queue while it is still marked disconnected; set_connected then
    // wakes the events thread, which waits until the announcements have left the writer's queue.
    post("<reconnect/>" + kind_tag());
    post_announced();
    subscriptions_.resend_all();
    subscriptions_.set_connected(true);
}

void advertiser::post_announced() {
    std::vector<std::string> texts;
    {
        // The texts are copied so that posting runs without announced_lock_, which add and remove
        // also take.
        std::lock_guard<std::mutex> g(announced_lock_);
        for (const auto& [id, text] : announced_) texts.push_back(*text);
    }
    if (!texts.empty()) post_all(texts);
}

void advertiser::on_connected() {
    start_writer();
    // Connected on a later attempt: what was announced before the first one
    // went with the queue when it failed.
    if (announces_again_.exchange(false)) post_announced();
    subscriptions_.set_connected(true);
    subscriptions_.start();
}

void advertiser::on_disconnected() {
    message_client::on_disconnected();
    announces_again_ = true;
    subscriptions_.set_connected(false);
}

void advertiser::on_stopped() { stop_writer(); }

void advertiser::handle_server_message(const std::string& raw) {
    // The other tags are matched on the decoded text in either case, while "<sources>" is looked
    // for exactly in the undecoded message. A message that matches nothing is ignored.
    const std::string text = decode_message(raw.c_str());
    if (begins_nocase(text, "<monitor_request>", 16)) return handle_monitor_request(text);
    if (accepts_control_requests() && begins_nocase(text, "<control_receiver>", 18))
        return handle_server_control_request(text);
    if (begins_nocase(text, "<remove_listener>", 17)) return handle_remove_listener(text);
    if (begins_nocase(text, "<compatible/>", 12)) return set_compatible(true);
    if (raw.compare(0, 9, "<sources>") == 0) return set_compatible(false);
}

void advertiser::handle_monitor_request(const std::string& text) {
    const monitor_request request = monitor_request::parse(text);
    if (request.unsubscribe) subscriptions_.unsubscribe(request);
    else subscriptions_.subscribe(request);
}

void advertiser::handle_remove_listener(const std::string& text) {
    const std::string listener = listener_id_from_xml("remove_listener", text.c_str());
    if (!listener.empty()) subscriptions_.remove_listener(listener);
}

void advertiser::handle_server_control_request(const std::string& text) {
    std::lock_guard<std::mutex> g(handler_lock_);
    const control_request request = control_request::parse(text);
    if (!request.is_valid()) return;
    auto it = control_handlers_.find(request.id);
    if (it == control_handlers_.end()) return;
    for (auto* handler : it->second) {
        // The limit counts handler calls, not requests: with 255 waiting and two handlers for the
        // id, the first is queued and the second skipped.
        if (waiting_controls_ >= max_waiting_controls) return;
        ++waiting_controls_;
        // The task carries its own copy of the request. Its handler pointer may be stale by the
        // time it runs, so run_control looks it up among the registered ones before calling it.
        control_pool_.execute([this, handler, request] { run_control(handler, request); });
    }
}

source_advertiser::source_advertiser(const asio::ip::tcp::endpoint& server, advertiser_options options)
    : advertiser(server, 0, options) {}

// Runs here so that the threads have ended before this class's overrides, such as removal_message,
// stop being callable.
source_advertiser::~source_advertiser() { shutdown(); }

std::string source_advertiser::removal_message(const unique_id& id) const {
    return "<remove_source><source_id>" + id.to_string() + "</source_id></remove_source>";
}

receiver_advertiser::receiver_advertiser(const asio::ip::tcp::endpoint& server, advertiser_options options)
    : advertiser(server, 1, options) {}

receiver_advertiser::~receiver_advertiser() { shutdown(); }

std::string receiver_advertiser::removal_message(const unique_id& id) const {
    return "<remove_receiver><receiver_id>" + id.to_string() + "</receiver_id></remove_receiver>";
}

}  // namespace vyn::tdns
