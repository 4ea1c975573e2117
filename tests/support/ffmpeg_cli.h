#pragma once
// The ffmpeg command line, for tests that make their streams and reference
// decodes with it. Tests skip when it is not installed.
#include <string>

namespace vyn::test {

bool ffmpeg_cli_available();
// Runs "ffmpeg -nostdin -y -v error " + arguments; true on exit status 0.
bool run_ffmpeg(const std::string& arguments);

}  // namespace vyn::test
