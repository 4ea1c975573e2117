#include "discovery/discovery_server.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/settings/settings.h"
#include "core/text/xml_helpers.h"
#include "core/threads/thread_naming.h"
#include "discovery/process_shared.h"

namespace vyn::reference::mdns {
namespace {

void set_int(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

// The peer's IPv4 address (network order); 0 when it cannot be had.
uint32_t peer_address(int fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) return 0;
    return peer.sin_addr.s_addr;
}

// Counts one more living client and hands back the count to release.
counting_wait* counted(counting_wait& living) {
    living.add();
    return &living;
}

}  // namespace

// One accepted connection, served on the shared io service: the newest
// document is written to it, whatever the peer sends is read and dropped.
// Its handlers run one at a time under its mutex (a strand of asio's cannot
// be made safely when memory runs out); it removes itself from the service
// when it closes and is freed with its last pending handler.
class discovery_server::client : public std::enable_shared_from_this<client> {
public:
    // The living count is raised first, so that a member that cannot be made
    // (out of memory) releases only what was counted.
    client(discovery_server& server, asio::io_context& io, uint32_t address)
        : address(address), living_(counted(server.living_clients_)), server_(server), socket_(io), stuck_timer_(io) {}

    // Takes the accepted descriptor; false (and the descriptor closed) when
    // the socket cannot take it.
    bool adopt(int fd) {
        asio::error_code error;
        try {
            socket_.assign(asio::ip::tcp::v4(), fd, error);
        } catch (const std::bad_alloc&) {
            ::close(fd);  // not taken: the socket keeps no descriptor
            throw;
        }
        if (error) ::close(fd);
        return !error;
    }

    void start() {
        run([](client& c) {
            c.read_next();
            c.write_next();
        });
    }

    // Only the newest document waits: a client that reads slowly never holds
    // more than one besides the one being written.
    void queue(std::shared_ptr<const std::string> document) {
        run([document = std::move(document)](client& c) mutable {
            c.pending_ = std::move(document);
            c.write_next();
        });
    }

    void stop() {
        run([](client& c) { c.close(); });
    }

    // The peer's address, and whether this client still holds a place of
    // it (false once displaced); the place under the clients mutex.
    const uint32_t address;
    bool holds_place = true;

private:
    // Runs `step` on an io thread under the client's mutex. Callers may hold
    // the service's locks, which close() takes under the client's mutex.
    template <typename Step>
    void run(Step step) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), step = std::move(step)]() mutable {
            std::lock_guard<std::mutex> hold(self->mutex_);
            step(*self);
        });
    }

    void read_next() {
        if (closed_) return;
        socket_.async_read_some(asio::buffer(discard_),
                                [self = shared_from_this()](const asio::error_code& error, size_t) {
                                    std::lock_guard<std::mutex> hold(self->mutex_);
                                    if (error) self->close();
                                    else self->read_next();
                                });
    }

    void write_next() {
        if (closed_ || writing_ || !pending_) return;
        writing_ = std::move(pending_);
        written_ = 0;
        write_some();
    }

    // The document and its NUL, a piece at a time: every piece that goes
    // out restarts the time the client has to take the next one.
    void write_some() {
        stuck_timer_.expires_after(stuck_limit);
        stuck_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            std::lock_guard<std::mutex> hold(self->mutex_);
            if (!error) self->close();  // no progress for the whole limit
        });
        const size_t size = writing_->size() + 1;
        socket_.async_write_some(asio::buffer(writing_->c_str() + written_, size - written_),
                                 [self = shared_from_this(), size](const asio::error_code& error, size_t n) {
                                     std::lock_guard<std::mutex> hold(self->mutex_);
                                     if (error || self->closed_) return self->close();
                                     self->written_ += n;
                                     if (self->written_ < size) return self->write_some();
                                     self->stuck_timer_.cancel();
                                     self->writing_.reset();
                                     self->write_next();
                                 });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        socket_.shutdown(asio::socket_base::shutdown_both, ignored);
        socket_.close(ignored);
        stuck_timer_.cancel();
        pending_.reset();
        server_.remove_client(this);
    }

    // Declared first, so released last: the service may end only once the
    // socket and timer below are gone.
    counting_wait::scoped_release living_;
    discovery_server& server_;
    std::mutex mutex_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer stuck_timer_;
    std::array<char, 1024> discard_{};
    std::shared_ptr<const std::string> pending_, writing_;
    size_t written_ = 0;
    bool closed_ = false;
};

std::shared_ptr<discovery_server> discovery_server::get() { return process_shared<discovery_server>(); }

discovery_server::discovery_server(uint16_t port) : port_(port) {
    open_listener();
    start_threads();
}

void discovery_server::start_threads() {
    // Without its threads the service does not run; it still takes
    // registrations, and the sender that made it goes on.
    try {
        io_ = discovery_client::io_service::get();
        finder_options options;
        options.group_filter = false;
        options.use_source_lists = false;
        options.include_local = true;
        options.include_remote = false;
        finder_ = std::make_unique<finder>(Processing::VYN::Config::settings::global(), options);
        find_thread_ = std::thread([this] { find_loop(); });
        accept_thread_ = std::thread([this] { accept_loop(); });
    } catch (const std::exception&) {
        stop_ = true;
        std::lock_guard<std::mutex> hold(socket_mutex_);
        if (listen_fd_ >= 0) ::close(listen_fd_), listen_fd_ = -1;
    }
}

discovery_server::~discovery_server() {
    stop_ = true;
    {
        // Shut down only: the accept thread may be inside accept on it, and a
        // closed number could meanwhile be given to another socket. The
        // accept thread closes it as it ends.
        std::lock_guard<std::mutex> hold(socket_mutex_);
        if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    }
    {
        std::lock_guard<std::mutex> hold(pause_mutex_);
        pause_signal_.notify_all();
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    {
        std::lock_guard<std::mutex> hold(socket_mutex_);
        if (listen_fd_ >= 0) ::close(listen_fd_), listen_fd_ = -1;
    }
    {
        std::unique_lock<std::mutex> hold(clients_mutex_);
        for (auto& c : clients_) c->stop();
        clients_empty_.wait(hold, [&] { return clients_.empty(); });
    }
    // Closed clients may still have handlers to run; each holds its client.
    living_clients_.wait(0);
    if (finder_) finder_->changed();
    if (find_thread_.joinable()) find_thread_.join();
    finder_.reset();
    document_.reset();
}

bool discovery_server::open_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Address reuse only: with port reuse any process of the same user could
    // bind the port as well and take a share of the clients.
    set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port_);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // A backlog for a facility's finders that all come back at once (their
    // host's sender restarted): past a full backlog, connections the peers
    // hold as made may be dropped here.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> hold(socket_mutex_);
    if (stop_) {
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    return true;
}

bool discovery_server::listening() const {
    std::lock_guard<std::mutex> hold(socket_mutex_);
    return listen_fd_ >= 0;
}

size_t discovery_server::client_count() const {
    std::lock_guard<std::mutex> hold(clients_mutex_);
    return clients_.size();
}

bool discovery_server::pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> hold(pause_mutex_);
    return !pause_signal_.wait_for(hold, time, [&] { return stop_.load(); });
}

void discovery_server::accept_loop() {
    set_thread_name("disc:accept");
    while (!stop_) {
        int listener;
        {
            std::lock_guard<std::mutex> hold(socket_mutex_);
            listener = listen_fd_;
        }
        if (listener < 0) {
            // Another process holds the port: try again now and then, so this
            // host is served again once it lets go.
            if (!open_listener() && !pause(bind_retry)) break;
            continue;
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_) break;
            const int e = errno;
            if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EAGAIN) continue;
            if (e == EBADF || e == EINVAL || e == ENOTSOCK) {
                // The listening socket is gone: make a new one.
                std::lock_guard<std::mutex> hold(socket_mutex_);
                if (listen_fd_ == listener) ::close(listen_fd_), listen_fd_ = -1;
                continue;
            }
            // Out of descriptors or memory: wait a moment for some to be freed.
            if (!pause(std::chrono::milliseconds(100))) break;
            continue;
        }
        set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
        set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
        try {
            add_client(fd);
        } catch (const std::exception&) {
            // Out of memory for one more client: it goes, the service stays.
        }
    }
    std::lock_guard<std::mutex> hold(socket_mutex_);
    if (listen_fd_ >= 0) {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

void discovery_server::add_client(int fd) {
    const uint32_t address = peer_address(fd);
    std::scoped_lock both(document_mutex_, clients_mutex_);
    const fair_shares::verdict v = shares_.consider(address);
    if (!v.admit) {
        ::close(fd);  // refused: the service is full and this address has its share
        return;
    }
    std::shared_ptr<client> c;
    try {
        c = std::make_shared<client>(*this, io_->context(), address);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        throw;
    }
    if (!c->adopt(fd)) return;
    shares_.add(address);
    try {
        clients_.push_back(c);
    } catch (const std::bad_alloc&) {
        shares_.remove(address);
        throw;
    }
    if (v.displace) displace_one_of(v.from);
    c->start();
    if (document_) c->queue(document_);
}

void discovery_server::displace_one_of(uint32_t address) {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        client& c = **it;
        if (!c.holds_place || c.address != address) continue;
        c.holds_place = false;
        shares_.remove(address);
        c.stop();
        return;
    }
}

void discovery_server::remove_client(const client* c) {
    std::lock_guard<std::mutex> hold(clients_mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const std::shared_ptr<client>& p) { return p.get() == c; });
    if (it == clients_.end()) return;
    if ((*it)->holds_place) shares_.remove((*it)->address);
    clients_.erase(it);
    if (clients_.empty()) clients_empty_.notify_all();
}

int32_t discovery_server::register_source(const std::string& name, uint16_t port,
                                          const std::vector<std::string>& groups, bool routing, bool routing_server) {
    int32_t id;
    {
        std::lock_guard<std::mutex> hold(registrations_mutex_);
        id = next_id_++;
        source_record& r = registrations_[id];
        r.name = name;
        r.port = port;
        r.groups = groups;
        r.routing = routing;
        r.routing_server = routing_server;
    }
    if (finder_) finder_->changed();
    return id;
}

void discovery_server::unregister_source(int32_t id) {
    {
        std::lock_guard<std::mutex> hold(registrations_mutex_);
        if (registrations_.erase(id) == 0) return;
    }
    if (finder_) finder_->changed();
}

std::string discovery_server::build_document(const std::vector<source_record>& registrations,
                                             const std::vector<source_record>& found) {
    // The XML printer's compact form, written directly.
    std::string out = "<vyn><services>";
    size_t written = 0;
    auto add = [&](const source_record& r) {
        out += "<service name=\"" + xml_escape(r.name) + "\" port=\"" + std::to_string(r.port) + "\"";
        if (r.routing) out += " routing=\"true\"";
        if (r.routing_server) out += " routing_server=\"true\"";
        if (r.groups.empty()) {
            out += "/>";
        } else {
            out += "><groups>";
            for (const auto& g : r.groups) out += "<group>" + xml_escape(g) + "</group>";
            out += "</groups></service>";
        }
        ++written;
    };
    for (const auto& r : registrations) add(r);
    for (const auto& r : found)
        if (std::none_of(registrations.begin(), registrations.end(), [&](const auto& o) { return o.port == r.port; }))
            add(r);
    if (written == 0) return "<vyn><services/></vyn>";
    return out + "</services></vyn>";
}

void discovery_server::find_loop() {
    set_thread_name("disc:find");
    for (;;) {
        finder_->wait_for_change(finder::no_limit);
        if (stop_) return;
        std::vector<source_record> registrations;
        {
            std::lock_guard<std::mutex> hold(registrations_mutex_);
            for (const auto& [id, r] : registrations_) registrations.push_back(r);
        }
        auto document = std::make_shared<const std::string>(build_document(registrations, finder_->get_sources()));
        std::scoped_lock both(document_mutex_, clients_mutex_);
        document_ = document;
        for (auto& c : clients_) c->queue(document);
    }
}

}  // namespace vyn::reference::mdns
