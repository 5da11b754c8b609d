#include "tests/support/descriptors.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace vx::test
