/*
 * Backs one find instance of the C interface with a finder and hands its records out as C structs.
 * A listing copies the finder's records into snapshot_, drops those the name filter rejects, and
 * fills an array whose strings point into that snapshot.
 */
#include "discovery/find_context.h"

#include <type_traits>

namespace vyn::reference::mdns {

vynlib_find_context::vynlib_find_context(const VYNlib_find_create_t& options, const char* config_json)
    : store_(Processing::VYN::Config::settings::from_json(config_json)) {
    finder_options o;
    o.group_filter = true;
    o.groups = options.groups ? options.groups : "";
    o.use_source_lists = true;
    o.extra_hosts = options.extra_hosts ? options.extra_hosts : "";
    o.include_local = options.include_local;
    o.include_remote = true;
    o.use_plugins = true;
    o.use_apps = true;
    finder_ = std::make_unique<finder>(*store_, o);
    activity_ = Processing::VYN::Config::app_nap::get();
    filter_.emplace(store_->get_string("vyn.sourcefilter.regex"));
}

// Users go before what they use: the arrays point into snapshot_, and the finder was made from
// *store_, which is destroyed after this body.
vynlib_find_context::~vynlib_find_context() {
    array_.clear();
    array_v2_.clear();
    filter_.reset();
    snapshot_.clear();
    finder_.reset();
    activity_.reset();
}

bool vynlib_find_context::keep(const source_record& r) const { return filter_->keep(r.name); }

template <typename Entry>
const Entry* vynlib_find_context::list_into(std::vector<Entry>& array, uint32_t* count) {
    // Both kinds of listing share snapshot_, so a call for one also ends the strings handed out by
    // the other.
    snapshot_ = finder_->get_sources();
    // The extra default entry keeps data() non-null without sources. With 3 records and 1 filtered
    // out, count is 2 and two default entries follow.
    array.assign(snapshot_.size() + 1, Entry{});
    uint32_t n = 0;
    for (const auto& r : snapshot_) {
        if (!keep(r)) continue;
        array[n].name = r.name.c_str();
        array[n].url = r.url.empty() ? r.address.c_str() : r.url.c_str();
        if constexpr (std::is_same_v<Entry, VYNlib_source_v2_t>) array[n].metadata = r.metadata.c_str();
        ++n;
    }
    if (count) *count = n;
    return array.data();
}

const VYNlib_source_t* vynlib_find_context::current_sources(uint32_t* count) { return list_into(array_, count); }

const VYNlib_source_v2_t* vynlib_find_context::current_sources_v2(uint32_t* count) {
    return list_into(array_v2_, count);
}

bool vynlib_find_context::wait_for_sources(uint32_t timeout_ms) {
    return finder_->wait_for_change(timeout_ms == 0xFFFFFFFFu ? finder::no_limit : int64_t{timeout_ms});
}

}  // namespace vyn::reference::mdns
