#pragma once
// The demo's loopback run: a sender and a receiver of this process, joined
// by address over loopback, for a number of seconds.
namespace vyn::tools {

// Prints one progress line a second (frame rate, send-to-capture latency
// median and 99th percentile, CPU) and a summary; false when no connection
// was made.
bool run_loopback(int seconds, const char* json);

}  // namespace vyn::tools
