#include "tdns/client/connection_manager.h"

namespace vyn::tdns {

connection_manager::connection_manager(const asio::ip::tcp::endpoint& server, msg_encoder* encoder,
                                       manager_options options)
    : options_(std::move(options)), server_(server), encoder_(encoder) {}

connection_manager::~connection_manager() {
    // Subclasses stop first; this only ends a run left going.
    stopped_ = true;
    if (auto c = current_client()) c->abort();
    compatibility_cv_.notify_all();
    thread_.join();
}

void connection_manager::start() {
    std::lock_guard<std::mutex> g(start_lock_);
    if (current_client() || connecting_ || stopped_) return;
    connecting_ = true;
    thread_.start([this] { connect_thread(); });
}

void connection_manager::stop() {
    {
        std::lock_guard<std::mutex> g(state_lock_);
        stopped_ = true;
        connecting_ = false;
        if (auto c = current_client()) c->abort();
    }
    compatibility_cv_.notify_all();  // also ends a wait before the next creation
    {
        std::lock_guard<std::mutex> g(start_lock_);
        thread_.join();
    }
    destroy_client();
}

void connection_manager::set_compatible(bool ok) {
    {
        std::lock_guard<std::mutex> g(state_lock_);
        compatibility_ = ok ? 0 : 1;
    }
    compatibility_cv_.notify_all();
}

bool connection_manager::is_compatible() const { return compatibility() == 0; }

int connection_manager::compatibility() const {
    std::lock_guard<std::mutex> g(state_lock_);
    return compatibility_;
}

void connection_manager::set_error(const std::string& text) {
    std::lock_guard<std::mutex> g(error_lock_);
    has_error_ = !text.empty();
    error_text_ = text;
}

bool connection_manager::has_error() const { return has_error_; }

std::string connection_manager::error_text() const {
    std::lock_guard<std::mutex> g(error_lock_);
    return error_text_;
}

std::shared_ptr<client> connection_manager::current_client() const {
    std::lock_guard<std::mutex> g(client_lock_);
    return client_;
}

void connection_manager::destroy_client() {
    std::shared_ptr<client> old;
    {
        std::lock_guard<std::mutex> g(client_lock_);
        old.swap(client_);
    }
}

void connection_manager::record(const char* text) { set_error(text); }

std::shared_ptr<client> connection_manager::make_client() {
    try {
        return std::make_shared<client>(
            server_, [this](const char* text, size_t length) { handle_server_message(std::string(text, length)); },
            this, options_.client);
    } catch (const std::exception&) {
        return nullptr;  // out of descriptors, threads or memory
    }
}

// No client could be made: the owner hears it failed (once for a run of
// failed attempts) or that it is being stopped, and unless stopped the
// creation is tried again after the retry delay, as an unreachable server
// is. True when a new attempt is to be made.
bool connection_manager::creation_failed(std::unique_lock<std::mutex>& state, bool first) {
    if (!stopped_) {
        if (first) {
            state.unlock();
            on_disconnected();
            record("Unable to instantiate TCP client");
            state.lock();
        }
        compatibility_cv_.wait_for(state, options_.client.retry_delay, [&] { return stopped_.load(); });
    }
    if (stopped_) {
        connecting_ = false;
        state.unlock();
        on_stopped();
        record("Connection was permaturaly stopped");
        return false;
    }
    return true;
}

void connection_manager::connect_thread() {
    std::unique_lock<std::mutex> state(state_lock_);
    if (stopped_) return;
    std::shared_ptr<client> c;
    bool failed = false;
    while (!(c = make_client())) {
        if (!creation_failed(state, !failed)) return;
        failed = true;
    }
    if (failed) set_error("");  // made on a later attempt: the failure is over
    {
        std::lock_guard<std::mutex> g(client_lock_);
        client_ = c;
    }
    if (stopped_) c->abort();  // stop() came in before the client existed
    c->wait_connected(state);
    connecting_ = false;
    // The outcome is reported without the state lock: destroying a client
    // joins its io thread, which may be waiting for that lock.
    if (stopped_ || !current_client()) {
        state.unlock();
        on_disconnected();
        record("Connection was aborted");
        return;
    }
    if (c->failed()) {
        state.unlock();
        c.reset();
        destroy_client();
        on_disconnected();
        record("Internal TCP client error connecting to the server");
        return;
    }
    if (encoder_) c->set_encoder(encoder_);
    bool ok = check_compatibility(state) && !c->failed();
    int verdict = compatibility_;
    state.unlock();
    if (ok) {
        on_connected();
        return;
    }
    c.reset();
    destroy_client();
    on_disconnected();
    record(verdict == 1 ? "The discovery server we connected to is incompatible with receiver listener"
                        : "We weren't able to check for compatibility with the server, probably due to timeout");
}

bool connection_manager::check_compatibility(std::unique_lock<std::mutex>& state) {
    auto c = current_client();
    if (!c || !c->send("<query/>" + probe_tag(), true)) return false;
    auto start = options_.now();
    while (compatibility_ != 0) {
        if (options_.now() - start >= options_.check_timeout) break;
        compatibility_cv_.wait_for(state, options_.check_slice, [&] { return compatibility_ < 2 || stopped_; });
        if (compatibility_ < 2 || stopped_) break;
    }
    return compatibility_ == 0;
}

}  // namespace vyn::tdns
