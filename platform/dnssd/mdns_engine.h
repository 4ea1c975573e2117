#pragma once
// The state behind one connection: operations, the responder for this
// process's registrations, the querier with its cache, and the sockets.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dnssd/dns_wire.h"
#include "platform/dnssd/dnssd.h"
#include "platform/dnssd/mdns_cache.h"
#include "platform/dnssd/mdns_sockets.h"

namespace vyn::dnssd {

class mdns_engine;

// The lock every call of the layer holds (taken again inside callbacks).
std::recursive_mutex& calls_lock();

enum class op_kind { connection, browse, resolve, address, registration };

struct operation {
    op_kind kind = op_kind::connection;
    uint64_t id = 0;
    mdns_engine* engine = nullptr;  // the connection's engine (owned by the connection op)
    uint32_t interface_index = 0;
    void* context = nullptr;
    browse_reply on_browse = nullptr;
    resolve_reply on_resolve = nullptr;
    address_reply on_address = nullptr;
    register_reply on_register = nullptr;
    dns_name name;  // browse: type.domain; resolve: instance.type.domain; address: host
    std::string name_key;

    // What was last reported, so that only changes are.
    std::set<std::pair<uint32_t, std::string>> reported;  // address
    std::map<std::pair<uint32_t, std::string>, std::string> browsed;  // browse: -> instance as heard
    std::map<uint32_t, std::string> resolved;             // resolve: interface -> answer

    // Querying.
    mdns_clock::time_point next_query{};
    mdns_clock::duration interval{};

    // Registration.
    std::string instance;
    dns_name service;  // type.domain
    uint16_t port = 0;  // host order
    std::string txt;
    std::map<uint32_t, mdns_clock::time_point> last_sent;  // per interface
    int announcements_left = 0;
    mdns_clock::time_point next_announcement{};

    std::unique_ptr<mdns_engine> owned_engine;  // connection only
};

class mdns_engine {
public:
    mdns_engine();
    ~mdns_engine();

    bool open();
    int fd() const { return sockets_.epoll_fd(); }
    void process();

    operation* add(std::unique_ptr<operation> op);
    void remove(operation* op);
    bool live(uint64_t id) const { return ops_.count(id) != 0; }
    const dns_name& host_name() const { return host_; }

    // For tests: records kept and datagrams refused.
    size_t cache_size() const { return cache_.size(); }
    uint64_t refused_datagrams() const { return refused_; }
    // Tests: the socket breaks at the next receive; how often it was opened.
    void break_socket() {
        sockets_.fail_next_receive();
        sockets_.arm(mdns_clock::now());
    }
    uint64_t socket_openings() const { return openings_; }
    // Feeds one datagram as if it had arrived (tests and fuzzing).
    void take_datagram(const uint8_t* data, size_t size, uint32_t interface_index, uint32_t source, uint16_t port);

private:
    using time_point = mdns_clock::time_point;

    struct pending_reply {
        uint32_t interface_index = 0;
        time_point due;
        std::vector<dns_question> questions;
        std::set<std::string> known;  // record identities the querier holds
    };

    void refresh_interfaces(time_point now);
    void reopen(time_point now);
    void on_datagram(const uint8_t* data, size_t size, uint32_t interface_index, uint32_t source, uint16_t port,
                     time_point now);
    void answer(const mdns_interface& itf, const std::vector<dns_question>& questions,
                const std::set<std::string>& known, time_point now);
    void announce(operation& reg, const mdns_interface& itf, uint32_t ttl, time_point now);
    void send_queries(time_point now);
    void evaluate(time_point now);
    void evaluate_op(operation& op, time_point now);
    void schedule(time_point now);
    const mdns_interface* find_interface(uint32_t index) const;
    bool matches_scope(const operation& op, const cache_entry& e, uint32_t& report) const;
    std::vector<dns_record> registration_records(const operation& reg, uint32_t address, uint32_t ttl) const;
    void pin_registration(const operation& reg, bool add);
    void send_groups(const mdns_interface& itf, std::vector<std::vector<dns_record>>& answers,
                     std::vector<std::vector<dns_record>>& extras);

    mdns_sockets sockets_;
    mdns_cache cache_;
    dns_name host_;
    std::vector<mdns_interface> interfaces_;
    std::vector<uint32_t> host_addresses_;
    std::map<uint64_t, std::unique_ptr<operation>> ops_;
    uint64_t next_id_ = 1;
    std::set<uint64_t> fresh_;  // operations not evaluated yet
    std::map<std::pair<uint32_t, uint32_t>, pending_reply> pending_;  // (source, interface)
    time_point reopen_at_ = time_point::max();
    mdns_clock::duration reopen_backoff_ = std::chrono::seconds(1);
    time_point next_refresh_{};
    uint64_t refused_ = 0;
    uint64_t openings_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace vyn::dnssd
