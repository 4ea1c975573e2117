/*
 * Runs ffmpeg through run_command; whether the program is on the path is looked up once and then
 * remembered.
 */
#include "support/ffmpeg_cli.h"

#include "support/netns.h"

namespace vyn::test {

bool ffmpeg_cli_available() {
    static const bool found = run_command("command -v ffmpeg >/dev/null 2>&1");
    return found;
}

bool run_ffmpeg(const std::string& arguments) {
    return run_command("ffmpeg -nostdin -y -v error " + arguments + " </dev/null");
}

}  // namespace vyn::test
