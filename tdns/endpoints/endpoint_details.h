#pragma once
// A source or receiver as a discovery server knows it, and its XML element:
// written by advertisers, read back by listeners and the source query.
#include <asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "tdns/ids/unique_id.h"
#include "tdns/monitor/monitor.h"

namespace vyn::tdns {

using property_t = vyn::common::property_t;

inline constexpr uint32_t endpoint_type_audio = 1;
inline constexpr uint32_t endpoint_type_video = 2;
inline constexpr uint32_t endpoint_type_metadata = 4;

struct arg_t {
    std::string type;
    std::string name;
};

struct command_t {
    explicit command_t(const char* command_name = "") : name(command_name) {}
    std::string name;
    std::vector<arg_t> args;
};

class endpoint_details {
public:
    virtual ~endpoint_details() = default;

    bool is_valid() const { return !name_.empty(); }
    void set_id(const unique_id& id) { id_ = id; }
    const unique_id& id() const { return id_; }
    void set_name(const std::string& n) { name_ = n; }
    const std::string& name() const { return name_; }
    void set_input_id(const unique_id& id) { input_id_ = id; }
    const unique_id& input_id() const { return input_id_; }
    void set_input_name(const std::string& n) { input_name_ = n; }
    const std::string& input_name() const { return input_name_; }
    void set_address(const asio::ip::address& a) { address_ = a; }
    const asio::ip::address& address() const { return address_; }
    void set_port(uint16_t p) { port_ = p; }
    uint16_t port() const { return port_; }
    std::vector<std::string>& groups() { return groups_; }
    const std::vector<std::string>& groups_const() const { return groups_; }
    void set_metadata(const std::string& m) { metadata_ = m; }
    const std::string& metadata() const { return metadata_; }
    void set_type(uint32_t t) { type_ = t; }
    uint32_t type() const { return type_; }
    std::vector<property_t>& monitor_capabilities() { return monitor_; }
    const std::vector<property_t>& monitor_capabilities_const() const { return monitor_; }
    std::vector<command_t>& control_capabilities() { return control_; }
    const std::vector<command_t>& control_capabilities_const() const { return control_; }
    bool same_name(const endpoint_details& o) const { return name_ == o.name_; }

    virtual std::string to_xml() const = 0;
    virtual std::string kind_name() const = 0;
    // 1 receiver; a source 0 with a version-4 id, else 2.
    virtual int kind() const = 0;

private:
    unique_id id_;
    std::string name_;
    unique_id input_id_;
    std::string input_name_;
    asio::ip::address address_ = asio::ip::address_v4::any();
    uint16_t port_ = 0;
    std::vector<std::string> groups_;
    std::string metadata_;
    uint32_t type_ = 0;
    std::vector<command_t> control_;
    std::vector<property_t> monitor_;
};

class source_details : public endpoint_details {
public:
    std::string to_xml() const override;
    std::string kind_name() const override { return "source"; }
    int kind() const override { return id().is_v4() ? 0 : 2; }
    // Null when the text is no XML or its address no address.
    static std::shared_ptr<source_details> from_xml(const std::string& text, bool nested);
    // False when the text fails to parse; records read before stay in out.
    static bool list_from_xml(const std::string& text, std::vector<std::shared_ptr<source_details>>& out);
};

class receiver_details : public endpoint_details {
public:
    std::string to_xml() const override;
    std::string kind_name() const override { return "receiver"; }
    int kind() const override { return 1; }
    static std::shared_ptr<receiver_details> from_xml(const std::string& text, bool nested);
    static bool list_from_xml(const std::string& text, std::vector<std::shared_ptr<receiver_details>>& out);
};

// "audio|video" style names of the bits 1, 2, 4; "unknown" for none.
std::string endpoint_type_text(uint32_t mask);
uint32_t endpoint_type_from_text(const std::string& text);

void write_endpoint_xml(rapidxml::xml_document<char>& doc, const endpoint_details& record, const char* root);
// Throws std::invalid_argument when the address text is not an address.
void read_endpoint_xml(const rapidxml::xml_node<char>* element, endpoint_details& record);

}  // namespace vyn::tdns
