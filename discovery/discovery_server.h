#pragma once
// The per-host source-list service on TCP port 5960: tells every connected
// client, as one NUL-terminated XML document per change, which sources this
// host offers: the process's own senders, registered here, and every local
// DNS-SD source its embedded finder sees. Clients are served on the
// process's shared io service, so a client costs a socket, not threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context/vynlib_init.h"
#include "core/net/fair_shares.h"
#include "core/threads/counting_wait.h"
#include "discovery/discovery_client.h"
#include "discovery/finder.h"
#include "discovery/source_record.h"

namespace vyn::reference::mdns {

class discovery_server : private vynlib_init {
public:
    static constexpr uint16_t service_port = 5960;
    // A client whose sends make no progress for this long is dropped.
    static constexpr std::chrono::seconds stuck_limit{5};
    // How often a service that could not bind its port tries again.
    static constexpr std::chrono::seconds bind_retry{2};
    // Clients served at once: a facility of a thousand finders in as many
    // processes, with room to spare (the finders of one process share one
    // client). Past it a newcomer takes a place of the address that holds
    // the most (when that holds at least two more than the newcomer's), else
    // it is closed as it comes.
    static constexpr size_t max_clients = 2048;

    // The living service, or a new one; never empty (it may not listen).
    static std::shared_ptr<discovery_server> get();

    explicit discovery_server(uint16_t port = service_port);
    ~discovery_server();
    discovery_server(const discovery_server&) = delete;
    discovery_server& operator=(const discovery_server&) = delete;

    uint16_t port() const { return port_; }
    bool listening() const;
    size_t client_count() const;

    int32_t register_source(const std::string& name, uint16_t port, const std::vector<std::string>& groups,
                            bool routing, bool routing_server);
    void unregister_source(int32_t id);

    // The document for these sources (registrations first, then the finder's
    // records whose port no registration uses).
    static std::string build_document(const std::vector<source_record>& registrations,
                                      const std::vector<source_record>& found);

private:
    class client;

    bool open_listener();
    void accept_loop();
    void find_loop();
    void add_client(int fd);
    void remove_client(const client* c);
    // Stops the newest client from `address` and gives its place back at
    // once; the clients mutex is held.
    void displace_one_of(uint32_t address);
    void start_threads();
    bool pause(std::chrono::milliseconds time);

    const uint16_t port_;
    std::atomic<bool> stop_{false};
    mutable std::mutex socket_mutex_;
    int listen_fd_ = -1;
    std::mutex pause_mutex_;
    std::condition_variable pause_signal_;

    // Empty when the io service could not be started: nothing is accepted.
    std::shared_ptr<discovery_client::io_service> io_;
    // Clients not yet destroyed; the service ends after the last.
    counting_wait living_clients_;
    mutable std::mutex clients_mutex_;
    std::condition_variable clients_empty_;
    std::list<std::shared_ptr<client>> clients_;
    fair_shares shares_{max_clients};

    std::mutex registrations_mutex_;
    std::map<int32_t, source_record> registrations_;
    int32_t next_id_ = 0;

    std::mutex document_mutex_;
    std::shared_ptr<const std::string> document_;

    std::unique_ptr<finder> finder_;
    std::thread accept_thread_, find_thread_;
};

}  // namespace vyn::reference::mdns
