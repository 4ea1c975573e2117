#pragma once
// A request that one advertised sender or receiver run a named command with
// typed arguments: written by listeners, forwarded by the server to the
// endpoint's advertiser, run there by its control handlers.
#include <cstdint>
#include <string>
#include <vector>

#include "tdns/ids/unique_id.h"

namespace vyn::tdns {

inline constexpr uint32_t request_kind_source = 0;
inline constexpr uint32_t request_kind_receiver = 1;
inline constexpr uint32_t request_kind_invalid = 3;

struct control_request {
    struct argument {
        std::string name;
        std::string type;
        std::string value;
        bool operator==(const argument&) const = default;
    };

    explicit control_request(uint32_t request_kind = request_kind_invalid) : kind(request_kind) {}
    // Reads a message; one that is no XML or has no known root reads as invalid.
    static control_request parse(const std::string& text);

    bool is_valid() const { return kind != request_kind_invalid; }
    // Empty for an invalid request.
    std::string to_xml() const;

    unique_id id;
    std::string command;
    std::vector<argument> args;
    uint32_t kind;
};

// Who runs control requests for an endpoint; called on a pool worker.
class control_request_handler {
public:
    virtual ~control_request_handler() = default;
    virtual void handle(const control_request& request) = 0;
};

}  // namespace vyn::tdns
