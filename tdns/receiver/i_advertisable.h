#pragma once
// What a discovery-server advertiser reads of a receiver it announces, and
// the one thing it may ask of it: to connect to another source.
namespace vyn::common::receiver {

class monitor;

class i_advertisable {
public:
    virtual ~i_advertisable() = default;
    // May be null.
    virtual const char* get_name() const = 0;
    virtual receiver::monitor& get_monitor() = 0;
    // Which kinds of stream the receiver takes.
    virtual void get_stream_flags(bool& video, bool& audio, bool& metadata) const = 0;
    // A null or empty name connects to no source.
    virtual void connect(const char* source_name, const char* source_url) = 0;
};

}  // namespace vyn::common::receiver
