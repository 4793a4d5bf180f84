#pragma once

#include <cstdint>

// The running system's version as a major and a minor number: the first two
// numbers of the kernel release ("6.1.0-18-amd64" gives 6 and 1). False, with
// both set to 0, when the release cannot be read.
bool HostSystemVersion(int32_t* major, int32_t* minor);
