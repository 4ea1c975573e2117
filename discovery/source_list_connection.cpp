/*
 * Shares one TCP connection per endpoint through get, cuts its byte stream into NUL-ended
 * documents and hands the parsed source list to the subscribers. Control runs through completion
 * handlers: a connect starts the first read, a good read starts the next, and a failure closes the
 * socket and arms a timer that connects again. connection_mutex_ guards socket, timers and buffer,
 * subscribers_mutex_ the subscribers and the list; where both are held, connection_mutex_ is taken
 * first.
 */
#include "discovery/source_list_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "discovery/discovery_client.h"

namespace vyn::reference::mdns {
namespace {

struct connection_registry {
    std::mutex lock;
    std::map<asio::ip::tcp::endpoint, std::weak_ptr<source_list_connection>> living;
};

// Made once and never destroyed: finders that threads still use while the
// process exits may reach it.
connection_registry& registry() {
    static connection_registry* r = new connection_registry;
    return *r;
}

// A service that was too busy to take the connection may have dropped it
// while this side holds it as made: nothing would ever come. Probes after a
// short silence make such a connection fail (the host answers them with a
// reset), and it is made again; a service that lives answers them.
void probe_when_silent(asio::ip::tcp::socket& socket) {
    const int fd = socket.native_handle();
    // The first probe goes out after 5 seconds of silence, and three unanswered ones 2 seconds
    // apart end the connection: about 5 + 3 * 2 = 11 seconds.
    const int on = 1, idle = 5, interval = 2, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

std::shared_ptr<source_list_connection> source_list_connection::get(const asio::ip::tcp::endpoint& endpoint) {
    connection_registry& r = registry();
    // Held until the new entry is stored, so two callers asking for one endpoint at once cannot
    // each make a connection.
    std::lock_guard<std::mutex> hold(r.lock);
    std::erase_if(r.living, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = r.living.find(endpoint); it != r.living.end())
        if (auto alive = it->second.lock()) return alive;
    auto made = std::make_shared<source_list_connection>(endpoint);
    r.living[endpoint] = made;
    return made;
}

source_list_connection::source_list_connection(const asio::ip::tcp::endpoint& endpoint)
    : io_(discovery_client::io_service::get()),
      context_(static_cast<discovery_client::io_service*>(io_.get())->context()),
      endpoint_(endpoint) {
    std::lock_guard<std::mutex> hold(connection_mutex_);
    connect();
}

source_list_connection::~source_list_connection() {
    {
        std::lock_guard<std::mutex> hold(connection_mutex_);
        stopping_ = true;
        close_socket();
        if (connect_timer_) connect_timer_->cancel();
        if (reconnect_timer_) reconnect_timer_->cancel();
    }
    // Waits without connection_mutex_, which the cancelled handlers still have to take. The timers
    // and the socket go before io_, because they use its context.
    pending_.wait(0);
    connect_timer_.reset();
    reconnect_timer_.reset();
    socket_.reset();
    io_.reset();
}

void source_list_connection::subscribe(subscriber* s) {
    // Adding and the first take share one lock, so no publish can fall between them. The pointer
    // is not owned: a subscriber must unsubscribe before it ends.
    std::lock_guard<std::mutex> hold(subscribers_mutex_);
    subscribers_.push_back(s);
    s->take(list_);
}

void source_list_connection::unsubscribe(subscriber* s) {
    std::lock_guard<std::mutex> hold(subscribers_mutex_);
    std::erase(subscribers_, s);
}

bool source_list_connection::connected() const {
    std::lock_guard<std::mutex> hold(connection_mutex_);
    return connected_;
}

void source_list_connection::publish(std::vector<source_record> list) {
    std::lock_guard<std::mutex> hold(subscribers_mutex_);
    // Equality ignores the descriptive texts, so a list that differs just in metadata or url is
    // not passed on.
    if (list == list_) return;
    list_ = std::move(list);
    for (subscriber* s : subscribers_) s->take(list_);
}

void source_list_connection::close_socket() {
    if (!socket_) return;
    asio::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
    socket_.reset();
}

// Call with connection_mutex_ held. The handlers capture the socket both to keep it alive and to
// tell their own attempt from a later one.
void source_list_connection::connect() {
    if (!connect_timer_) connect_timer_ = std::make_unique<asio::steady_timer>(context_);
    auto socket = std::make_shared<asio::ip::tcp::socket>(context_);
    asio::error_code error;
    socket->open(endpoint_.protocol(), error);
    if (!error) probe_when_silent(*socket);
    socket_ = socket;
    pending_.add();
    socket->async_connect(endpoint_, [this, socket](const asio::error_code& e) {
        // Declared ahead of any lock the handler takes, so the count drops after the mutex is
        // released; otherwise the destructor could go on and destroy a mutex still in use.
        counting_wait::scoped_release done(&pending_);
        on_connect(socket, e);
    });
    connect_timer_->expires_after(std::chrono::seconds(2));
    pending_.add();
    connect_timer_->async_wait([this, socket](const asio::error_code& e) {
        counting_wait::scoped_release done(&pending_);
        on_connect_timeout(socket, e);
    });
}

void source_list_connection::on_connect(const socket_ptr& socket, const asio::error_code& error) {
    std::lock_guard<std::mutex> hold(connection_mutex_);
    if (socket != socket_) return;  // a socket given up meanwhile
    if (error) {
        connected_ = false;
        close_socket();
        if (!stopping_) schedule_reconnect();
        return;
    }
    if (stopping_) return;
    connected_ = true;
    failures_ = 0;
    connect_timer_->cancel();
    start_read();
}

void source_list_connection::on_connect_timeout(const socket_ptr& socket, const asio::error_code& error) {
    std::lock_guard<std::mutex> hold(connection_mutex_);
    // A cancelled wait arrives with an error; connected_ covers a timer that had already run out
    // when on_connect cancelled it.
    if (error || stopping_ || connected_ || socket != socket_) return;
    // Closing makes the pending connect complete with an error; it then
    // schedules the next attempt.
    asio::error_code ignored;
    // Not close_socket(): that would clear socket_, and on_connect would then ignore the aborted
    // attempt as stale and never schedule another.
    socket_->close(ignored);
}

void source_list_connection::schedule_reconnect() {
    if (!reconnect_timer_) reconnect_timer_ = std::make_unique<asio::steady_timer>(context_);
    // Failures in a row wait 500, 500, 1000, 5000 and then 10000 ms each time; a successful
    // connect starts the row again.
    const int delay = reconnect_delays_ms[std::min<size_t>(failures_, reconnect_delays_ms.size() - 1)];
    ++failures_;
    reconnect_timer_->expires_after(std::chrono::milliseconds(delay));
    pending_.add();
    reconnect_timer_->async_wait([this](const asio::error_code& e) {
        counting_wait::scoped_release done(&pending_);
        std::lock_guard<std::mutex> hold(connection_mutex_);
        if (!e && !stopping_) connect();
    });
}

void source_list_connection::start_read() {
    // One read is outstanding at a time, so the buffer may be resized or moved here and in
    // split_messages without pulling memory from under a read.
    if (buffer_.size() < used_ + 1024) buffer_.resize(used_ + 1024);
    auto socket = socket_;
    pending_.add();
    socket->async_read_some(asio::buffer(buffer_.data() + used_, 1024),
                            [this, socket](const asio::error_code& e, size_t n) {
                                counting_wait::scoped_release done(&pending_);
                                on_read(socket, e, n);
                            });
}

void source_list_connection::on_read(const socket_ptr& socket, const asio::error_code& error, size_t n) {
    // Stays held while documents are published, so a subscriber's take that called connected()
    // would lock this mutex twice.
    std::lock_guard<std::mutex> hold(connection_mutex_);
    if (socket != socket_) return;
    if (error || n == 0 || stopping_ || !split_messages(n)) {
        disconnect();
        if (!stopping_) schedule_reconnect();
        return;
    }
    start_read();
}

bool source_list_connection::split_messages(size_t n) {
    // Only the new bytes are searched for the NUL that ends a message.
    const size_t end = used_ + n;
    size_t start = 0;
    for (size_t i = used_; i < end; ++i) {
        if (buffer_[i] != '\0') continue;
        take_document(std::string(buffer_.data() + start, i - start));
        start = i + 1;
    }
    used_ = end - start;
    // Checks the unfinished rest; false makes on_read drop the connection.
    if (used_ > max_document) return false;
    if (start > 0 && used_ > 0) std::memmove(buffer_.data(), buffer_.data() + start, used_);
    // A buffer grown for a long message shrinks back once it is taken.
    if (used_ == 0 && buffer_.size() > 65536) std::vector<char>(1024).swap(buffer_);
    return true;
}

void source_list_connection::disconnect() {
    connected_ = false;
    close_socket();
    // The rest of a broken message must not be put before the first bytes of the next connection.
    // The empty list then takes this host's sources away from the subscribers.
    used_ = 0;
    publish({});
}

void source_list_connection::take_document(std::string text) {
    // The address must be IPv4, as to_v4 throws for another kind. to_uint gives host order, while
    // records keep network order. A text that does not parse leaves the last list standing.
    const uint32_t ip = htonl(endpoint_.address().to_v4().to_uint());
    auto parsed = discovery_client::parse_services(std::move(text), ip, false, {});
    if (parsed) publish(std::move(*parsed));
}

}  // namespace vyn::reference::mdns
