#pragma once
// A routing sender: a named source without media of its own whose first
// connection metadata tells each receiver which other source to show.
#include <mutex>
#include <string>
#include <vector>

#include "send/context/send_context.h"
#include "vyn.h"

class vynlib_routing_context {
public:
    static vynlib_routing_context* create(const VYNlib_routing_create_t* record, const char* json,
                                          const send_context_options& options = {});
    static void destroy(vynlib_routing_context* context);

    // A null source clears the route.
    void change(const VYNlib_source_t* source);
    void add_connection_metadata(const VYNlib_metadata_frame_t& frame);
    void clear_connection_metadata();
    vynlib_send_context& sender() { return *sender_; }

    // "<vyn_routing/>", or the element naming the source.
    static std::string routing_element(const VYNlib_source_t* source);

private:
    vynlib_routing_context() = default;

    vynlib_send_context* sender_ = nullptr;
    std::mutex lock_;
    std::vector<std::string> metadata_{"<vyn_routing/>"};
};
