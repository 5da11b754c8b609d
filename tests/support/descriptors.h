// POSIX: running a process out of descriptors on purpose, counting what it
// holds, and finding a relay's own sockets in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx::test {

// Lowers this process's soft descriptor limit to `limit` and takes every
// descriptor still free below it. Empty when that did not end at the limit.
std::vector<int> TakeEveryDescriptor(long limit);

// Descriptors this process holds whose target starts with `kind` ("pipe:",
// "socket:"); -1 where the system does not list them (/proc/self/fd).
int CountDescriptors(const std::string& kind);

// Whether the relay's two sockets of one connection, both in this process,
// send small writes at once (TCP_NODELAY): the socket it accepted from the
// client (local port `pairPort`, peer port `clientPort`) and the one it opened
// to the backend (peer port `backendPort`). Each must be found exactly once
// among this process's TCP sockets (/proc/self/fd); a failure names what was
// missing, ambiguous or without the option.
::testing::AssertionResult RelaySocketsSendAtOnce(std::uint16_t pairPort, std::uint16_t clientPort,
                                                  std::uint16_t backendPort);

}  // namespace vx::test
