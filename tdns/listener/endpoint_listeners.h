#pragma once
// The two concrete listeners: one follows a server's sources, the other its
// receivers. They differ only in tags and element names, so one template
// reads every server message for both; the facades own one each.
#include <memory>
#include <string>

#include "tdns/listener/listener_core.h"

namespace vyn::tdns {

struct source_protocol;
struct receiver_protocol;

template <class Protocol>
class endpoint_listener final : public listener {
public:
    endpoint_listener(const asio::ip::tcp::endpoint& server, listener_event_handler* handler,
                      message_client_options options = {});
    ~endpoint_listener() override;

    // One message as it came off the connection (the io thread's path).
    void handle_server_message(const std::string& text) override;

protected:
    std::string probe_tag() const override;
    std::string kind_tag() const override;
    std::string query_message() const override;
};

using source_listener_impl = endpoint_listener<source_protocol>;
using receiver_listener_impl = endpoint_listener<receiver_protocol>;

// Owns one concrete listener and forwards the public operations.
template <class Impl>
class listener_facade {
public:
    static std::unique_ptr<listener_facade> make(const asio::ip::tcp::endpoint& server,
                                                 listener_event_handler* handler,
                                                 message_client_options options = {}) {
        std::unique_ptr<listener_facade> f(new listener_facade());
        f->impl_ = std::make_unique<Impl>(server, handler, options);
        f->impl_->begin();
        return f;
    }
    void destroy() { impl_.reset(); }

    void query() { impl_->query(); }
    void send_control_request(const std::string& xml) { impl_->send_control_request(xml); }
    void send_monitor_request(const std::string& xml) { impl_->send_monitor_request(xml); }
    uint64_t wait_for_change(uint64_t seen, uint32_t timeout_ms) { return impl_->wait_for_change(seen, timeout_ms); }
    uint64_t get_endpoints(listener::endpoint_list& out) const { return impl_->get_endpoints(out); }
    uint64_t get_index(listener::endpoint_index& out) const { return impl_->get_index(out); }
    listener::endpoint_ptr find_endpoint(const unique_id& id) const { return impl_->find_endpoint(id); }
    std::string get_listener_id() const { return impl_->get_listener_id(); }
    // For tests: what the connection manager recorded.
    std::string error_text() const { return impl_->error_text(); }

private:
    listener_facade() = default;
    std::unique_ptr<Impl> impl_;
};

using source_listener = listener_facade<source_listener_impl>;
using receiver_listener = listener_facade<receiver_listener_impl>;

}  // namespace vyn::tdns
