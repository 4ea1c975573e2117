#pragma once
// Where a receiver gets its control connection to a sender. By default a
// real TCP connection; a test may install a factory of its own, one that
// goes nowhere included (it returns null and the receiver counts the attempt
// as failed). An empty function restores the default.
#include <cstdint>
#include <functional>
#include <memory>

namespace vyn::reference::recv {

class message_sink;
class tcp_connection;

using tcp_connection_factory = std::function<std::unique_ptr<tcp_connection>(
    message_sink& owner, std::uint32_t remote_ipv4, int remote_port, std::uint32_t local_ipv4)>;

std::unique_ptr<tcp_connection> make_tcp_connection(message_sink& owner, std::uint32_t remote_ipv4,
                                                    int remote_port, std::uint32_t local_ipv4);
void set_tcp_connection_factory(tcp_connection_factory factory);

}  // namespace vyn::reference::recv
