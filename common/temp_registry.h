// The temporary files this process is writing, removed when the process is
// ended by SIGINT, SIGTERM or SIGHUP (which then ends it by the same signal)
// or exits before they are renamed into place.
#ifndef ZX81_COMMON_TEMP_REGISTRY_H
#define ZX81_COMMON_TEMP_REGISTRY_H

#include <cstddef>
#include <string>

namespace common {

// Temporary files one process may have open at once, and the longest path kept.
constexpr size_t temp_registry_slots = 8;
constexpr size_t temp_registry_path_bytes = 4096;

// records path as a temporary file of this process, installing the signal
// handlers on the first call; returns false when every slot is taken or the
// path is too long (the file is then not removed on a signal).
bool temp_registry_add(const std::string& path);

// forgets path (after it was renamed into place or removed).
void temp_registry_forget(const std::string& path);

// returns true when path is a temporary file of this process.
bool temp_registry_holds(const std::string& path);

}  // namespace common

#endif
