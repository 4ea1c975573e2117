/*
 * Wraps an ordinary sender whose connection metadata carries a route. Entry 0 of metadata_ is
 * reserved for the route element and application entries follow it. Each change edits the list
 * under lock_ and then hands the whole list to the engine, if there is one, with the index of the
 * entry that changed or -1 after a clear.
 */
#include "send/routing/routing_context.h"

#include <rapidxml/rapidxml.hpp>

#include "core/logging/create_refusal.h"
#include "core/text/xml_helpers.h"

vynlib_routing_context* vynlib_routing_context::create(const VYNlib_routing_create_t* record, const char* json,
                                                       const send_context_options& options) {
    if (!record) {
        Processing::VYN::Config::say_create_refused("VYNlib_routing_create", "no create record: it names the sender");
        return nullptr;
    }
    auto* routing = new vynlib_routing_context;
    VYNlib_send_create_t send_record;
    send_record.name = record->name;
    send_record.groups = record->groups;
    routing->sender_ = vynlib_send_context::create(&send_record, json, true, options);
    // sender_ is still null here, so deleting the wrapper alone is enough.
    if (!routing->sender_) {
        delete routing;
        return nullptr;
    }
    // No lock is needed, because no other thread can know the object yet. The route entry is in
    // place before the first picture is sent.
    if (auto* engine = routing->sender_->engine()) engine->set_connection_metadata(routing->metadata_, 0);
    // One black 16 x 9 picture, so that receivers show something at once.
    std::vector<uint8_t> black(288);
    // UYVY puts chroma on even bytes and luma on odd ones, so this is neutral chroma with video
    // black. 16 x 9 pixels at two bytes each make the 288 bytes, and 16 * 2 the stride of 32.
    for (size_t i = 0; i < black.size(); i += 2) {
        black[i] = 0x80;
        black[i + 1] = 0x10;
    }
    VYNlib_video_frame_v2_t frame;
    frame.width = 16;
    frame.height = 9;
    frame.fourcc = VYNlib_fourcc_UYVY;
    frame.rate_numerator = 30000;
    frame.rate_denominator = 1001;
    frame.aspect_ratio = 16.0f / 9.0f;
    frame.field_format = VYNlib_field_format_progressive;
    frame.timecode = INT64_MAX;
    frame.data = black.data();
    frame.stride = 32;
    routing->sender_->send_video(&frame, nullptr);
    return routing;
}

void vynlib_routing_context::destroy(vynlib_routing_context* context) {
    if (!context) return;
    vynlib_send_context::destroy(context->sender_);
    delete context;
}

// rapidxml stores pointers rather than copies of the strings, so source and doc must both live
// until the node is printed. A null name or url becomes an empty attribute.
std::string vynlib_routing_context::routing_element(const VYNlib_source_t* source) {
    rapidxml::xml_document<char> doc;
    rapidxml::xml_node<char>* node = doc.allocate_node(rapidxml::node_element, "vyn_routing");
    if (source) {
        node->append_attribute(doc.allocate_attribute("name", source->name ? source->name : ""));
        node->append_attribute(doc.allocate_attribute("ip", source->url ? source->url : ""));
        node->append_attribute(doc.allocate_attribute("version", "embedded_v4"));
    }
    doc.append_node(node);
    return xml_print_node(*node);
}

void vynlib_routing_context::change(const VYNlib_source_t* source) {
    std::string element = routing_element(source);
    // The element is built before locking. The lock then covers the engine call too, so concurrent
    // changes reach the engine in the order they were made to the list.
    std::lock_guard<std::mutex> g(lock_);
    metadata_[0] = std::move(element);
    if (auto* engine = sender_->engine()) engine->set_connection_metadata(metadata_, 0);
}

void vynlib_routing_context::add_connection_metadata(const VYNlib_metadata_frame_t& frame) {
    // Null or invalid XML is dropped silently and the list stays as it was.
    if (!frame.data || !is_valid_xml(frame.data)) return;
    std::lock_guard<std::mutex> g(lock_);
    metadata_.emplace_back(frame.data);
    if (auto* engine = sender_->engine()) engine->set_connection_metadata(metadata_, int(metadata_.size() - 1));
}

void vynlib_routing_context::clear_connection_metadata() {
    std::lock_guard<std::mutex> g(lock_);
    // Keeps entry 0, so clearing the application's metadata does not lose the route.
    metadata_.resize(1);
    if (auto* engine = sender_->engine()) engine->set_connection_metadata(metadata_, -1);
}
