#pragma once
// The DNS-SD half of a finder: browses "_vyn._tcp" on the shared connection,
// resolves each instance, looks up its host's IPv4 address and lists what it
// learned. Every callback runs on the "bonjour" thread with the connection's
// mutex held, and takes the finder's state mutex.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/bonjour.h"
#include "discovery/source_record.h"

namespace vyn::reference::mdns {

// What the context needs of its finder.
class finder_state {
public:
    virtual ~finder_state() = default;
    virtual std::mutex& state_mutex() = 0;
    // Sets the change flag without waking anyone.
    virtual void mark_changed() = 0;
    // Wakes the waiters when the flag is set.
    virtual void wake_if_changed() = 0;
};

class finder_context : public bonjour::i_process_result {
public:
    finder_context(finder_state& owner, std::shared_ptr<bonjour> connection, const std::string& service_type,
                   bool group_filter, std::vector<std::string> wanted_groups, bool include_local, bool include_remote,
                   std::vector<uint32_t> local_addresses);
    ~finder_context() override;

    // Starts browsing (takes the connection's mutex); false when the browse
    // could not start.
    bool start();
    // Ends every operation under the connection's and the state mutex.
    void teardown();

    void process_result() override;

    // With the finder's state mutex held.
    void collect(std::vector<source_record>& snapshot) const;
    size_t largest_list() const;

private:
    struct host_lookup {
        vyn::dnssd::service_ref ref = nullptr;
        std::string host;
        std::string address_text;
        bool has_address = false;
        bool local = false;
        uint32_t ip = 0;
        std::vector<uint32_t> seen;  // addresses reported and not withdrawn, oldest first
    };
    struct service {
        source_record record;
        vyn::dnssd::service_ref resolve = nullptr;
        host_lookup* lookup = nullptr;
        bool local = false;
        bool visible = false;
        std::string txt_name;
    };

    static void on_browse(vyn::dnssd::service_ref, uint32_t flags, uint32_t index, vyn::dnssd::error_code error,
                          const char* instance, const char* type, const char* domain, void* context);
    static void on_resolve(vyn::dnssd::service_ref op, uint32_t flags, uint32_t index, vyn::dnssd::error_code error,
                           const char* full_name, const char* host, uint16_t port, uint16_t txt_length,
                           const unsigned char* txt, void* context);
    static void on_address(vyn::dnssd::service_ref op, uint32_t flags, uint32_t index, vyn::dnssd::error_code error,
                           const char* host, const sockaddr* address, uint32_t ttl, void* context);

    bool browse_reply(uint32_t flags, uint32_t index, const char* instance, const char* type, const char* domain);
    bool resolve_reply(vyn::dnssd::service_ref op, uint32_t index, const char* host, uint16_t port,
                       uint16_t txt_length, const unsigned char* txt);
    bool address_reply(vyn::dnssd::service_ref op, uint32_t flags, uint32_t index, const sockaddr* address);

    uint32_t effective(uint32_t index) const;
    bool listed(bool local) const { return local ? include_local_ : include_remote_; }
    bool is_local(uint32_t ip);
    void update_address(service& s) const;
    void free_lookup(host_lookup* lookup);

    finder_state& owner_;
    std::shared_ptr<bonjour> connection_;
    std::string service_type_;
    vyn::dnssd::service_ref browse_ = nullptr;
    bool group_filter_;
    std::vector<std::string> wanted_;
    bool include_local_, include_remote_;
    std::vector<uint32_t> local_addresses_;
    std::map<uint32_t, std::vector<std::unique_ptr<service>>> services_;
    std::map<uint32_t, std::vector<std::unique_ptr<host_lookup>>> lookups_;
};

}  // namespace vyn::reference::mdns
