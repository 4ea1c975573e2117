#pragma once
// Naming and prioritising the calling thread. Linux keeps 15 bytes of a name.
#include <optional>

// Reports "Name=<name>" under the tag "THREAD", then names the calling thread
// (cut to 15 bytes). Returns true.
bool set_thread_name(const char* name);

// Sets the calling thread's priority, p from -100 (lowest) to 100 (highest),
// within the range of the default scheduling policy. Failures are only
// reported through log_printf; under a policy without a range nothing changes.
void set_thread_priority(int p);

// The level p maps to in a policy's range, or nothing when the policy has no range.
std::optional<int> thread_priority_level(int policy_minimum, int policy_maximum, int p);
