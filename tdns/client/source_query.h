#pragma once
// The plain protocol: a source query follows a server's source list (greeting
// "<query/>"), and an announcement keeps one local sender listed for as long
// as its connection lives (its greeting is the sender's source XML).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tdns/client/tcp_client.h"
#include "tdns/endpoints/endpoint_details.h"

namespace vyn::tdns {

class source_query {
public:
    // Sources kept from one server; a full list or additions past it are
    // cut there, so a server cannot make the list grow without end.
    static constexpr size_t max_sources = 65536;

    using source_list = std::vector<std::shared_ptr<source_details>>;
    // The first messages, and on_change, may come before this returns.
    static std::unique_ptr<source_query> create(const asio::ip::tcp::endpoint& server, std::function<void()> on_change,
                                                client_options options = {});
    ~source_query();

    // Copies the list; returns the number of messages handled so far.
    uint64_t snapshot(source_list& out) const;
    size_t count() const;
    // Returns once more than seen messages were handled, or after the timeout
    // (0xFFFFFFFF: none); the result is the current count.
    uint64_t wait(uint64_t seen, uint32_t timeout_ms) const;

    // Applies one server message (the io thread's path; exposed for readers' tests).
    void handle_message(const std::string& text);

private:
    source_query() = default;

    mutable std::mutex lock_;
    mutable std::condition_variable change_cv_;
    uint64_t update_count_ = 0;
    source_list sources_;
    std::function<void()> on_change_;
    std::unique_ptr<client> client_;
};

class source_announcement {
public:
    source_announcement(const asio::ip::tcp::endpoint& server, const source_details& details,
                        client_options options = {});
    const source_details& details() const { return details_; }
    bool failed() const { return client_->failed(); }
    asio::ip::tcp::endpoint server() const { return client_->remote_endpoint(); }

private:
    source_details details_;
    std::unique_ptr<client> client_;
};

}  // namespace vyn::tdns
