#pragma once
// A find instance of the C interface: one finder made with the find options,
// an optional name filter from "vyn.sourcefilter.regex", and the arrays of
// public records handed out, which stay valid until the next listing call.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/context/vynlib_init.h"
#include "core/settings/settings.h"
#include "core/system/app_nap.h"
#include "discovery/finder.h"
#include "discovery/source_name_filter.h"
#include "vyn.h"

namespace vyn::reference::mdns {

class vynlib_find_context : private vynlib_init {
public:
    vynlib_find_context(const VYNlib_find_create_t& options, const char* config_json);
    ~vynlib_find_context();

    const VYNlib_source_t* current_sources(uint32_t* count);
    const VYNlib_source_v2_t* current_sources_v2(uint32_t* count);
    // timeout_ms 0xFFFFFFFF: no limit.
    bool wait_for_sources(uint32_t timeout_ms);

    finder& source_finder() { return *finder_; }

private:
    bool keep(const source_record& r) const;
    // A fresh snapshot into the array of that kind of record.
    template <typename Entry>
    const Entry* list_into(std::vector<Entry>& array, uint32_t* count);

    std::unique_ptr<Processing::VYN::Config::settings> store_;
    std::unique_ptr<finder> finder_;
    std::vector<source_record> snapshot_;
    std::vector<VYNlib_source_t> array_;
    std::vector<VYNlib_source_v2_t> array_v2_;
    std::optional<source_name_filter> filter_;
    std::shared_ptr<Processing::VYN::Config::app_nap> activity_;
};

}  // namespace vyn::reference::mdns
