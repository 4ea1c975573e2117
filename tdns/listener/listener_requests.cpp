/*
 * Writes both requests by joining strings; property names and the source name pass through
 * xml_escape because they land inside markup, while ids go in as their to_string text.
 */
#include "tdns/listener/listener_requests.h"

#include "core/text/xml_helpers.h"

namespace vyn::tdns {

std::string monitor_request_text(uint32_t kind, bool unsubscribe, const unique_id& id,
                                 const std::vector<std::string>& properties) {
    // Only kind 1 picks the receiver element; any other value is written as a source.
    const char* id_element = kind == 1 ? "receiver_id" : "source_id";
    std::string out = std::string("<monitor_request unsubscribe=\"") + (unsubscribe ? "true" : "false") + "\"><" +
                      id_element + ">" + id.to_string() + "</" + id_element + "><listener_id/><monitor_capabilities>";
    for (const auto& name : properties) out += "<property name=\"" + xml_escape(name) + "\"/>";
    return out + "</monitor_capabilities></monitor_request>";
}

std::string connect_request_text(const unique_id& receiver, const std::string& source_name) {
    return "<control_receiver><receiver_id>" + receiver.to_string() +
           "</receiver_id><command name=\"connect\"><arg name=\"source-name\" type=\"string\">" +
           xml_escape(source_name) + "</arg></command></control_receiver>";
}

}  // namespace vyn::tdns
