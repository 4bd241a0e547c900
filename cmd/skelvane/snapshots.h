// Snapshots: saved copies of a sandbox.
#pragma once

#include <cstdint>
#include <string>

namespace skelvane {

// Bytes with a binary unit: "512 B", "1.5 KiB", "2.0 GiB".
std::string formatBytes(int64_t bytes);

}  // namespace skelvane
