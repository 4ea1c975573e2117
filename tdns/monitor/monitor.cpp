/*
 * Keeps named text values limited to a fixed schema and passes on only those that differ from what
 * is stored. Setters filter names against the schema, compare and store under the mutex, then call
 * publish() with that mutex still held. For an attached monitor, publish() fans the changes out to
 * its targets under the endpoint id. Values set before attaching wait in the map and are handed
 * over when attach() gets a new target list.
 */
#include "tdns/monitor/monitor.h"

#include <cstring>

namespace vyn::common {

// Reads only the schema, which stays constant, so it needs no lock. The scan is linear over a few
// dozen rows at most.
bool monitor::in_schema(const char* name) const {
    if (!name) return false;
    for (const auto& row : schema_)
        if (row.name == name) return true;
    return false;
}

// Returns whether the map changed; the caller must hold the mutex. A first value counts as a
// change even when it is empty.
bool monitor::store(const std::string& name, const std::string& value) {
    auto it = store_.find(name);
    if (it == store_.end()) {
        store_.emplace(name, value);
        return true;
    }
    if (it->second == value) return false;
    it->second = value;
    return true;
}

// Collects the changes first so that one call gives at most one publish(). A name repeated in the
// list is compared with its previous entry: with "1" stored, the values "2" then "1" are both
// published.
void monitor::update(const name_value_list& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_value_list changes;
    for (const auto& [name, value] : values)
        if (in_schema(name.c_str()) && store(name, value)) changes.emplace_back(name, value);
    if (!changes.empty()) publish(changes);
}

void monitor::set_property(const std::string& name, const std::string& value) {
    if (!in_schema(name.c_str())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (store(name, value)) publish({{name, value}});
}

void monitor::set_property(const char* name, const char* value) {
    if (!name) return;
    // A null value is stored as empty text, which differs from a name never set: value() then
    // returns "" rather than nullopt.
    set_property(std::string(name), std::string(value ? value : ""));
}

void monitor::set_property_string(const char* name, const std::string& value) {
    if (name) set_property(std::string(name), value);
}

void monitor::set_property(const char* name) { set_property(name, ""); }

std::optional<std::string> monitor::value(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = store_.find(name);
    if (it == store_.end()) return std::nullopt;
    return it->second;
}

name_value_list monitor::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_value_list(store_.begin(), store_.end());
}

void announced_monitor::attach(const std::vector<i_status_target*>& targets, const vyn::tdns::unique_id& id) {
    std::lock_guard<std::mutex> lock(mutex());
    if (targets.empty()) {
        targets_.clear();
        endpoint_id_ = {};
        return;
    }
    // Targets are compared by pointer and order, so the same ones in another order count as a new
    // list and get every value again.
    if (targets == targets_) return;
    targets_ = targets;
    endpoint_id_ = id;
    // snapshot() would lock the non-recursive mutex a second time and deadlock.
    auto all = snapshot_locked();
    if (!all.empty()) publish(all);
}

// Waits for a publish() in progress, so once this returns the former targets are no longer called.
void announced_monitor::clear() {
    std::lock_guard<std::mutex> lock(mutex());
    targets_.clear();
    endpoint_id_ = {};
}

bool announced_monitor::is_attached() const {
    std::lock_guard<std::mutex> lock(mutex());
    return !targets_.empty();
}

// Takes no lock, since its callers already hold the mutex that guards the targets and the id.
void announced_monitor::publish(const name_value_list& changes) {
    if (changes.empty()) return;
    for (auto* target : targets_) target->publish(endpoint_id_, changes);
}

namespace {

property_list rows(std::initializer_list<std::pair<const char*, const char*>> list) {
    property_list out;
    for (const auto& [name, type] : list) out.push_back({name, type, false});
    return out;
}

}  // namespace

// The schemas are never destroyed: the statistics threads of senders and
// receivers left open at exit still read them.
const property_list& sender::monitor::schema() {
    // Built once, on first use. A setter silently drops a name without a row here, so a new
    // property needs its row first.
    static const property_list& schema = *new property_list(rows({
        {"sdk-version", "string"},           {"source-name", "string"},
        {"source-url", "string"},            {"connection-state", "string"},
        {"connected-receivers", "int"},      {"metadata-frames-sent", "int64"},
        {"metadata-bytes-sent", "int64"},    {"audio-present", "bool"},
        {"audio-codec", "string"},           {"audio-channels", "int"},
        {"audio-sample-rate", "int"},        {"audio-frames-sent", "int64"},
        {"audio-bytes-sent", "int64"},       {"video-present", "bool"},
        {"video-codec", "string"},           {"video-resolution", "string"},
        {"video-frame-rate", "string"},      {"video-frame-type", "string"},
        {"video-has-alpha", "bool"},         {"video-color-primaries", "string"},
        {"video-transfer-function", "string"}, {"video-matrix-coefficients", "string"},
        {"video-frames-sent", "int64"},      {"video-bytes-sent", "int64"},
        {"tally-on-program", "bool"},        {"tally-on-preview", "bool"},
    }));
    return schema;
}

const property_list& receiver::monitor::schema() {
    // Has no tally or frame count rows, so setting "tally-on-program" on a receiver stores and
    // publishes nothing.
    static const property_list& schema = *new property_list(rows({
        {"sdk-version", "string"},           {"source-name", "string"},
        {"source-url", "string"},            {"connection-state", "string"},
        {"audio-present", "bool"},           {"audio-codec", "string"},
        {"audio-channels", "int"},           {"audio-sample-rate", "int"},
        {"audio-receive-mode", "string"},    {"video-present", "bool"},
        {"video-codec", "string"},           {"video-resolution", "string"},
        {"video-frame-rate", "string"},      {"video-frame-type", "string"},
        {"video-color-primaries", "string"}, {"video-transfer-function", "string"},
        {"video-matrix-coefficients", "string"}, {"video-has-alpha", "bool"},
        {"video-receive-mode", "string"},
    }));
    return schema;
}

}  // namespace vyn::common
