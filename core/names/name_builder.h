#pragma once
// The names senders and receivers take: the requested name made safe for a
// file name, or, without one, the process name numbered until it is free.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/names/unique_name.h"

namespace Processing::VYN::Config {
class settings;
}

// The text with every one of \/:*?"<>| replaced by a blank.
std::string sanitize_name(const std::string& text);

// How many bytes of name may be kept given the machine name it will be
// shown with; a result below the name's length refuses the name.
using name_length_check = std::function<int64_t(const std::string& machine, const std::string& name)>;

// The longest source name a sender takes: "MACHINE (name)" is cut there.
inline constexpr std::size_t max_source_name_bytes = 511;

// The sender's check: the announced "MACHINE (name)" has at most 253 bytes.
int64_t sender_name_length_check(const std::string& machine, const std::string& name);

// "QOR_SEND_<name>" / "QOR_RECV_<name>", or, with a configured machine name
// that differs from the host name, "QOR_SENDx" / "QOR_RECVx" and 16 upper
// hex digits of the 64-bit FNV-1a hash of machine name and name.
std::string unique_lock_name(const std::string& kind, const std::string& override_machine,
                             const std::string& display_name);

// name and suffix may be null. A named object gets its name or nothing (an
// invalid result); an unnamed one is numbered.
Processing::VYN::Plugins::Lib::strings::unique_name make_unique_name(const Processing::VYN::Config::settings& store,
                                                                     const char* name, bool sender,
                                                                     const char* suffix,
                                                                     const name_length_check& check);
Processing::VYN::Plugins::Lib::strings::unique_name make_unique_sender_name(
    const Processing::VYN::Config::settings& store, const char* name, const name_length_check& check);
Processing::VYN::Plugins::Lib::strings::unique_name make_unique_receiver_name(
    const Processing::VYN::Config::settings& store, const char* name, const char* suffix);
