#include "discovery/discovery_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include <asio/connect.hpp>

#include "core/net/address_parse.h"
#include "core/settings/list_helpers.h"
#include "core/settings/settings.h"
#include "core/text/group_list.h"
#include "core/text/xml_helpers.h"
#include "discovery/process_shared.h"

namespace vyn::reference::mdns {
namespace {

// A decimal port of 1 to 65535, nothing else.
bool read_port(const char* text, size_t size, uint16_t& port) {
    if (size == 0 || size > 5) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// "true" or a leading part of it, the empty value included.
bool flag_value(const rapidxml::xml_attribute<char>* a) {
    if (!a) return false;
    const size_t n = a->value_size();
    return n <= 4 && std::strncmp(a->value(), "true", n) == 0;
}

rapidxml::xml_node<char>* first_named(rapidxml::xml_node<char>* parent, const char* name) {
    return parent ? parent->first_node(name) : nullptr;
}

}  // namespace

discovery_client::io_service::io_service() : work_(asio::make_work_guard(context_)) {
    try {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    } catch (...) {
        // A thread that could not be made: the ones made are ended before
        // the failure goes to the caller.
        work_.reset();
        context_.stop();
        for (auto& t : threads_) t.join();
        throw;
    }
}

discovery_client::io_service::~io_service() {
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
}

std::shared_ptr<discovery_client::io_service> discovery_client::io_service::get() {
    return process_shared<io_service>();
}

std::vector<std::unique_ptr<discovery_client>> discovery_client::create_all(
    i_discovery_update* listener, const Processing::VYN::Config::settings& store, const std::string& extra_hosts,
    bool group_filter, const std::vector<std::string>& groups) {
    std::vector<std::unique_ptr<discovery_client>> clients;
    const std::string hosts = extra_hosts.empty() ? store.get_string("vyn.networks.ips") : extra_hosts;
    for (const auto& piece : Processing::VYN::Config::split_on(hosts, ',')) {
        if (piece.empty()) continue;
        const asio::ip::tcp::endpoint e = parse_endpoints(piece, default_port);
        // The records need an IPv4 address: other hosts are not followed.
        if (!e.address().is_v4() || e.address().is_unspecified() || e.port() == 0) continue;
        clients.push_back(std::make_unique<discovery_client>(listener, e, group_filter, groups));
    }
    return clients;
}

discovery_client::discovery_client(i_discovery_update* listener, const asio::ip::tcp::endpoint& endpoint,
                                   bool group_filter, std::vector<std::string> groups)
    : io_(io_service::get()),
      listener_(listener),
      endpoint_(endpoint),
      group_filter_(group_filter),
      groups_(std::move(groups)) {
    std::lock_guard<std::mutex> hold(client_mutex_);
    connect();
}

discovery_client::~discovery_client() {
    {
        std::lock_guard<std::mutex> hold(client_mutex_);
        stopping_ = true;
        close_socket();
        if (connect_timer_) connect_timer_->cancel();
        if (reconnect_timer_) reconnect_timer_->cancel();
    }
    pending_.wait(0);
    connect_timer_.reset();
    reconnect_timer_.reset();
    io_.reset();
}

bool discovery_client::connected() const {
    std::lock_guard<std::mutex> hold(client_mutex_);
    return connected_;
}

void discovery_client::append_sources(std::vector<source_record>& snapshot) const {
    std::lock_guard<std::mutex> hold(list_mutex_);
    snapshot.insert(snapshot.end(), list_.begin(), list_.end());
}

void discovery_client::close_socket() {
    if (!socket_) return;
    asio::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
    socket_.reset();
}

void discovery_client::connect() {
    if (!connect_timer_) connect_timer_ = std::make_unique<asio::steady_timer>(io_->context());
    auto socket = std::make_shared<asio::ip::tcp::socket>(io_->context());
    asio::error_code error;
    socket->open(endpoint_.protocol(), error);
    socket_ = socket;
    pending_.add();
    socket->async_connect(endpoint_, [this, socket](const asio::error_code& e) {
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

void discovery_client::on_connect(const socket_ptr& socket, const asio::error_code& error) {
    std::lock_guard<std::mutex> hold(client_mutex_);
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
    asio::error_code ignored;
    connect_timer_->cancel();
    start_read();
}

void discovery_client::on_connect_timeout(const socket_ptr& socket, const asio::error_code& error) {
    std::lock_guard<std::mutex> hold(client_mutex_);
    if (error || stopping_ || connected_ || socket != socket_) return;
    // Closing makes the pending connect complete with an error; it then
    // schedules the next attempt.
    asio::error_code ignored;
    socket_->close(ignored);
}

void discovery_client::schedule_reconnect() {
    if (!reconnect_timer_) reconnect_timer_ = std::make_unique<asio::steady_timer>(io_->context());
    const int delay = reconnect_delays_ms[std::min<size_t>(failures_, reconnect_delays_ms.size() - 1)];
    ++failures_;
    reconnect_timer_->expires_after(std::chrono::milliseconds(delay));
    pending_.add();
    reconnect_timer_->async_wait([this](const asio::error_code& e) {
        counting_wait::scoped_release done(&pending_);
        std::lock_guard<std::mutex> hold(client_mutex_);
        if (!e && !stopping_) connect();
    });
}

void discovery_client::start_read() {
    if (buffer_.size() < used_ + 1024) buffer_.resize(used_ + 1024);
    auto socket = socket_;
    pending_.add();
    socket->async_read_some(asio::buffer(buffer_.data() + used_, 1024),
                            [this, socket](const asio::error_code& e, size_t n) {
                                counting_wait::scoped_release done(&pending_);
                                on_read(socket, e, n);
                            });
}

void discovery_client::on_read(const socket_ptr& socket, const asio::error_code& error, size_t n) {
    std::lock_guard<std::mutex> hold(client_mutex_);
    if (socket != socket_) return;
    if (error || n == 0 || stopping_ || !split_messages(n)) {
        disconnect();
        if (!stopping_) schedule_reconnect();
        return;
    }
    start_read();
}

bool discovery_client::split_messages(size_t n) {
    // Only the new bytes are searched for the NUL that ends a message.
    const size_t end = used_ + n;
    size_t start = 0;
    for (size_t i = used_; i < end; ++i) {
        if (buffer_[i] != '\0') continue;
        take_document(std::string(buffer_.data() + start, i - start));
        start = i + 1;
    }
    used_ = end - start;
    if (used_ > max_document) return false;
    if (start > 0 && used_ > 0) std::memmove(buffer_.data(), buffer_.data() + start, used_);
    // A buffer grown for a long message shrinks back once it is taken.
    if (used_ == 0 && buffer_.size() > 65536) std::vector<char>(1024).swap(buffer_);
    return true;
}

void discovery_client::disconnect() {
    connected_ = false;
    close_socket();
    used_ = 0;
    bool emptied = false;
    {
        std::lock_guard<std::mutex> hold(list_mutex_);
        emptied = !list_.empty();
        list_.clear();
    }
    if (emptied && listener_) listener_->update(this);
}

std::optional<std::vector<source_record>> discovery_client::parse_services(std::string text, uint32_t ip,
                                                                           bool group_filter,
                                                                           const std::vector<std::string>& groups) {
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(text, doc, false)) return std::nullopt;
    std::vector<source_record> list;
    rapidxml::xml_node<char>* services = nullptr;
    if (auto* root = doc.first_node("vyn")) services = first_named(root, "services");
    else services = doc.first_node("vyn_service_list");
    const std::string host = ipv4_text(ip);
    for (auto* s = services ? services->first_node("service") : nullptr; s; s = s->next_sibling("service")) {
        std::vector<std::string> names;
        if (auto* g = s->first_node("groups"))
            for (auto* one = g->first_node("group"); one; one = one->next_sibling("group"))
                if (one->value_size()) names.emplace_back(one->value(), one->value_size());
        if (group_filter && !groups_intersect(groups, names)) continue;
        auto* name = s->first_attribute("name");
        auto* port = s->first_attribute("port");
        uint16_t number = 0;
        if (!name || !port || !name->value_size() || !read_port(port->value(), port->value_size(), number)) continue;
        source_record r;
        r.name.assign(name->value(), name->value_size());
        r.type = "_vyn._tcp";
        r.full_name = r.name + "." + r.type;
        r.ip = ip;
        r.port = number;
        r.address = host + ":" + std::to_string(number);
        r.groups = std::move(names);
        r.routing = flag_value(s->first_attribute("routing"));
        r.routing_server = flag_value(s->first_attribute("routing_server"));
        r.url = r.address;
        list.push_back(std::move(r));
    }
    sort_records(list);
    return list;
}

void discovery_client::take_document(std::string text) {
    const uint32_t ip = htonl(endpoint_.address().to_v4().to_uint());
    auto parsed = parse_services(std::move(text), ip, group_filter_, groups_);
    if (!parsed) return;
    {
        std::lock_guard<std::mutex> hold(list_mutex_);
        if (*parsed == list_) return;
        list_ = std::move(*parsed);
    }
    if (listener_) listener_->update(this);
}

}  // namespace vyn::reference::mdns
