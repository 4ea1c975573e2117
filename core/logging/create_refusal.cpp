/*
 * Writes one warning for each refused create call, through a logger fetched by name each time.
 */
#include "core/logging/create_refusal.h"

#include "core/logging/logger.h"

namespace Processing::VYN::Config {

void say_create_refused(const char* call, const std::string& why) {
    logger::get("vyn|api")->log(log_warning, "%s returns null: %s", call, why.c_str());
}

}  // namespace Processing::VYN::Config
