// Linux: a child process that resolves names through a hosts file of the
// test's own, in a mount namespace of its own (which needs the privilege to
// mount), so that one name can stand for several loopback addresses.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vx::test {

// In a child between fork and exec (one thread): from here on /etc/hosts is
// `hostsFile`. False when the system does not allow it.
bool SeeHostsFile(const std::string& hostsFile);

// Likewise for several files at once: each pair's second file (under /etc)
// is the first from here on, in this process only.
bool SeeFilesInstead(const std::vector<std::pair<std::string, std::string>>& replacements);

// The IPv4 addresses, in the order the resolver gives them, that `name` has
// through `hostsFile` (asked in a child); empty when no private hosts file
// can be had here.
std::vector<std::string> AddressesThroughHostsFile(const std::string& hostsFile,
                                                   const std::string& name);

}  // namespace vx::test
