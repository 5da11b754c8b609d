#include "tests/support/descriptors.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vx::test {

std::vector<int> TakeEveryDescriptor(long limit) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = static_cast<rlim_t>(limit);
  std::vector<int> taken;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return taken;
  for (int fd; (fd = ::dup(0)) >= 0;)
    taken.push_back(fd);
  if (errno != EMFILE) {
    for (int fd : taken)
      ::close(fd);
    taken.clear();
  }
  return taken;
}

int CountDescriptors(const std::string& kind) {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc/self/fd", ec);
  if (ec)
    return -1;
  int count = 0;
  for (const auto& entry : entries) {
    // The listing's own descriptor may be gone by now: it reads as no target.
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(kind, 0) == 0)
      ++count;
  }
  return count;
}

}  // namespace vx::test
