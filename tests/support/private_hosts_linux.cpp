#include "tests/support/private_hosts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace vx::test {

bool SeeHostsFile(const std::string& hostsFile) {
  return SeeFilesInstead({{hostsFile, "/etc/hosts"}});
}

bool SeeFilesInstead(const std::vector<std::pair<std::string, std::string>>& replacements) {
  // Private first, so the bind mounts never show outside this namespace.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  for (const auto& [file, instead] : replacements) {
    if (::mount(file.c_str(), instead.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
  }
  return true;
}

std::vector<std::string> AddressesThroughHostsFile(const std::string& hostsFile,
                                                   const std::string& name) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!SeeHostsFile(hostsFile))
      ::_exit(1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
      ::_exit(2);
    std::string text;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char buf[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
      text += std::string(buf) + "\n";
    }
    ::freeaddrinfo(found);
    const bool written =
        ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {};
  }
  // The child only mounts and reads a local file; its pipe closes when it ends.
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  std::vector<std::string> addresses;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    addresses.push_back(line);
  return addresses;
}

}  // namespace vx::test
