#include "discovery/discovery_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/settings/settings.h"
#include "core/text/xml_helpers.h"
#include "core/threads/thread_naming.h"
#include "discovery/process_shared.h"

namespace vyn::reference::mdns {
namespace {

using clock_type = std::chrono::steady_clock;

void set_int(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

void set_timeouts(int fd) {
    timeval one{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &one, sizeof one);
}

}  // namespace

// One accepted connection: a send thread writing the newest document, a
// receive thread reading and dropping whatever the peer sends.
class discovery_server::client {
public:
    client(discovery_server& server, int fd) : server_(server), fd_(fd) {}

    void start() {
        // Under the socket lock, which the ending threads take before they
        // look at the handles.
        std::lock_guard<std::mutex> hold(socket_mutex_);
        send_thread_ = std::thread([this] { send_loop(); });
        receive_thread_ = std::thread([this] { receive_loop(); });
    }

    // Only the newest document waits: a client that reads slowly never holds
    // more than one.
    void queue(std::shared_ptr<const std::string> document) {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        pending_ = std::move(document);
        queue_signal_.notify_all();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> hold(queue_mutex_);
            stopped_ = true;
            queue_signal_.notify_all();
        }
        // Shut down only: both threads may be inside a call on the socket,
        // and a closed number could be given to another socket meanwhile.
        // The last thread to end closes it.
        std::lock_guard<std::mutex> hold(socket_mutex_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

private:
    int fd() {
        std::lock_guard<std::mutex> hold(socket_mutex_);
        return fd_;
    }

    bool send_all(const char* data, size_t size) {
        auto progress = clock_type::now();
        while (size > 0) {
            const int s = fd();
            if (s < 0) return false;
            const ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= static_cast<size_t>(n);
                progress = clock_type::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The one-second send time-out: repeated until the client has made
            // no progress for too long.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && clock_type::now() - progress < stuck_limit)
                continue;
            return false;
        }
        return true;
    }

    void send_loop() {
        set_thread_name("disc:send");
        for (;;) {
            std::shared_ptr<const std::string> document;
            {
                std::unique_lock<std::mutex> hold(queue_mutex_);
                queue_signal_.wait(hold, [&] { return stopped_ || pending_; });
                if (stopped_) break;
                document = std::move(pending_);
            }
            if (!send_all(document->c_str(), document->size() + 1)) {
                // A client that cannot be written to is dropped: the receive
                // thread sees the end too.
                std::lock_guard<std::mutex> hold(socket_mutex_);
                if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
                break;
            }
        }
        end_thread();
    }

    void receive_loop() {
        set_thread_name("disc:recv");
        char buffer[1024];
        for (;;) {
            const int s = fd();
            if (s < 0) break;
            const auto began = clock_type::now();
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && clock_type::now() - began >= std::chrono::milliseconds(1))
                continue;
            break;
        }
        {
            std::lock_guard<std::mutex> hold(queue_mutex_);
            stopped_ = true;
            queue_signal_.notify_all();
        }
        end_thread();
    }

    // The second thread to end closes the socket, waits for the first and
    // removes the client, which frees it.
    void end_thread() {
        bool last, on_send;
        {
            std::lock_guard<std::mutex> hold(socket_mutex_);
            last = --live_threads_ == 0;
            if (last && fd_ >= 0) {
                ::shutdown(fd_, SHUT_RDWR);
                ::close(fd_);
                fd_ = -1;
            }
            on_send = std::this_thread::get_id() == send_thread_.get_id();
        }
        if (!last) return;
        std::thread& self = on_send ? send_thread_ : receive_thread_;
        std::thread& other = on_send ? receive_thread_ : send_thread_;
        self.detach();
        if (other.joinable()) other.join();
        server_.remove_client(this);
    }

    discovery_server& server_;
    std::mutex socket_mutex_;
    int fd_;
    int live_threads_ = 2;
    std::thread send_thread_, receive_thread_;
    std::mutex queue_mutex_;
    std::condition_variable queue_signal_;
    std::shared_ptr<const std::string> pending_;
    bool stopped_ = false;
};

std::shared_ptr<discovery_server> discovery_server::get() { return process_shared<discovery_server>(); }

discovery_server::discovery_server(uint16_t port) : port_(port) {
    open_listener();
    finder_options options;
    options.group_filter = false;
    options.use_source_lists = false;
    options.include_local = true;
    options.include_remote = false;
    finder_ = std::make_unique<finder>(Processing::VYN::Config::settings::global(), options);
    accept_thread_ = std::thread([this] { accept_loop(); });
    find_thread_ = std::thread([this] { find_loop(); });
}

discovery_server::~discovery_server() {
    stop_ = true;
    {
        // The accept thread closes the socket once it is out of accept.
        std::lock_guard<std::mutex> hold(socket_mutex_);
        if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    }
    {
        std::lock_guard<std::mutex> hold(pause_mutex_);
        pause_signal_.notify_all();
    }
    accept_thread_.join();
    {
        std::unique_lock<std::mutex> hold(clients_mutex_);
        for (auto& c : clients_) c->stop();
        clients_empty_.wait(hold, [&] { return clients_.empty(); });
    }
    finder_->changed();
    find_thread_.join();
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(fd, 128) != 0) {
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
        set_timeouts(fd);
        set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
        set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
        add_client(fd);
    }
    std::lock_guard<std::mutex> hold(socket_mutex_);
    if (listen_fd_ >= 0) {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

void discovery_server::add_client(int fd) {
    std::scoped_lock both(document_mutex_, clients_mutex_);
    clients_.push_back(std::make_unique<client>(*this, fd));
    client& c = *clients_.back();
    if (document_) c.queue(document_);
    c.start();
}

void discovery_server::remove_client(client* c) {
    std::lock_guard<std::mutex> hold(clients_mutex_);
    clients_.remove_if([&](const std::unique_ptr<client>& p) { return p.get() == c; });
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
    finder_->changed();
    return id;
}

void discovery_server::unregister_source(int32_t id) {
    {
        std::lock_guard<std::mutex> hold(registrations_mutex_);
        if (registrations_.erase(id) == 0) return;
    }
    finder_->changed();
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
