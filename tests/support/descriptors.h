// POSIX: running a process out of descriptors on purpose, and counting what
// it holds.
#pragma once

#include <string>
#include <vector>

namespace vx::test {

// Lowers this process's soft descriptor limit to `limit` and takes every
// descriptor still free below it. Empty when that did not end at the limit.
std::vector<int> TakeEveryDescriptor(long limit);

// Descriptors this process holds whose target starts with `kind` ("pipe:",
// "socket:"); -1 where the system does not list them (/proc/self/fd).
int CountDescriptors(const std::string& kind);

}  // namespace vx::test
