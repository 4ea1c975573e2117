#pragma once
// Status stores of senders and receivers: named texts limited to a fixed
// schema. The owner pushes values whenever its state changes; the store keeps
// only schema names, finds which values really changed, and hands those
// pairs to publish() under its mutex.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tdns/ids/unique_id.h"

namespace vyn::common {

struct property_t {
    std::string name;
    std::string type;  // "string", "int", "int64", "bool": describes the text only
    bool autosub = false;
};
using property_list = std::vector<property_t>;
using name_value = std::pair<std::string, std::string>;
using name_value_list = std::vector<name_value>;

class monitor {
public:
    virtual ~monitor() = default;
    monitor(const monitor&) = delete;
    monitor& operator=(const monitor&) = delete;

    const property_list& schema() const { return schema_; }
    // Exactly this name (case counts) is a schema row.
    bool in_schema(const char* name) const;

    // Stores each pair whose name is in the schema; the pairs that changed a
    // value (or added one) go to publish() in the given order.
    void update(const name_value_list& values);
    void set_property(const char* name, const char* value);
    void set_property(const std::string& name, const std::string& value);
    void set_property_string(const char* name, const std::string& value);
    // The empty text.
    void set_property(const char* name);

    // The stored value of a name, if any.
    std::optional<std::string> value(const std::string& name) const;
    // Every stored pair, in name order.
    name_value_list snapshot() const;

protected:
    explicit monitor(const property_list& schema) : schema_(schema) {}
    // Called with the mutex held whenever at least one value changed.
    virtual void publish(const name_value_list& changes) = 0;
    std::mutex& mutex() const { return mutex_; }
    // Every stored pair in name order; the caller holds the mutex.
    name_value_list snapshot_locked() const { return name_value_list(store_.begin(), store_.end()); }

private:
    bool store(const std::string& name, const std::string& value);

    const property_list& schema_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> store_;
};

// Where a monitor's changes go: an advertiser that announced its owner under
// an endpoint id. Called with the monitor's mutex held, so it must not call
// back into the monitor.
class i_status_target {
public:
    virtual ~i_status_target() = default;
    virtual void publish(const vyn::tdns::unique_id& id, const name_value_list& changes) = 0;
};

// A monitor of a sender or receiver: publishes to the advertisers that
// announce its owner. Until one does, values are only stored.
class announced_monitor : public monitor {
public:
    // The targets (not owned) and the id the owner is announced under. A new
    // list hands them every stored value at once, in name order; the same
    // list again changes nothing; an empty list detaches.
    void attach(const std::vector<i_status_target*>& targets, const vyn::tdns::unique_id& id);
    // Detaches; later changes are only stored.
    void clear();
    bool is_attached() const;

protected:
    using monitor::monitor;
    void publish(const name_value_list& changes) override;

private:
    std::vector<i_status_target*> targets_;
    vyn::tdns::unique_id endpoint_id_;
};

namespace sender {

class monitor : public announced_monitor {
public:
    monitor() : announced_monitor(schema()) {}
    static const property_list& schema();
};

}  // namespace sender

namespace receiver {

class monitor : public announced_monitor {
public:
    monitor() : announced_monitor(schema()) {}
    static const property_list& schema();
};

}  // namespace receiver

}  // namespace vyn::common
