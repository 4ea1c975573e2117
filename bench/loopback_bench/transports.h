#pragma once
// loopback_bench transports: the CPU one 1080p60 stream costs on each
// transport, beside the single TCP connection, in interleaved rounds.
namespace loopback_bench {

int transports(int rounds, int seconds);

}  // namespace loopback_bench
