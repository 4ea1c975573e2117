#pragma once
// Where a receiver publishes its status: name/value text properties of the
// receiver's schema. Changes come in batches; a batch is applied as one
// update.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vyn::reference::recv {

using status_property = std::pair<std::string, std::string>;
using status_changes = std::vector<status_property>;

class receiver_status {
public:
    virtual ~receiver_status() = default;
    virtual void update(const status_changes& changes) = 0;
    void set(const std::string& name, const std::string& value) { update({{name, value}}); }
};

// The receiver's own properties, in schema order.
const std::vector<std::string>& receiver_status_names();

// Keeps the current value of every schema property; names outside the
// schema are ignored. Publishing to discovery servers attaches here later.
class receiver_status_store : public receiver_status {
public:
    void update(const status_changes& changes) override;
    // Empty text for properties never set.
    std::string get(const std::string& name) const;
    bool has(const std::string& name) const;
    std::uint64_t updates() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
    std::uint64_t updates_ = 0;
};

}  // namespace vyn::reference::recv
