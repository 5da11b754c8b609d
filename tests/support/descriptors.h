// POSIX: running a process out of descriptors on purpose.
#pragma once

#include <vector>

namespace vx::test {

// Lowers this process's soft descriptor limit to `limit` and takes every
// descriptor still free below it. Empty when that did not end at the limit.
std::vector<int> TakeEveryDescriptor(long limit);

}  // namespace vx::test
