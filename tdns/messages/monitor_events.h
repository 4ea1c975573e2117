#pragma once
// A report of changed status properties: per listener id, per endpoint, the
// name/value pairs. Advertisers write it, the server forwards each listener
// its own part, listeners read it. The listener id "*" means every listener.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tdns/ids/unique_id.h"

namespace vyn::tdns {

class monitor_events {
public:
    using property_map = std::map<std::string, std::string>;
    using endpoint_map = std::map<unique_id, property_map>;
    using listener_map = std::map<std::string, endpoint_map>;

    // 0: the endpoints are sources; 1: receivers.
    explicit monitor_events(uint32_t kind) : kind_(kind) {}
    virtual ~monitor_events() = default;

    // "source", "receiver", or "" for another kind.
    virtual std::string type_name() const;
    uint32_t kind() const { return kind_; }
    const listener_map& events() const { return events_; }
    bool empty() const { return events_.empty(); }

    // Inserts or replaces each given property; others stay.
    void merge(const std::string& listener, const endpoint_map& endpoints);
    void merge_all(const monitor_events& other);
    void remove_endpoint(const unique_id& id);
    // Erases one listener's entries.
    void remove_listener(const std::string& listener);

    std::string to_xml() const;
    // One listener's entries with the "*" entries merged in (they win).
    std::string to_xml_for_listener(const std::string& listener) const;
    // Null for text that is no XML, has no monitor_events root or names
    // neither kind.
    static std::shared_ptr<monitor_events> parse(const std::string& text);

private:
    uint32_t kind_;
    listener_map events_;
};

}  // namespace vyn::tdns
