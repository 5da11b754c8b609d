/*
 * Inspects this process's descriptors for tests: it fills them up under a lowered limit, counts
 * them by the kind their /proc/self/fd link names, and checks TCP_NODELAY on a relay's sockets.
 * The relay check runs in three steps. ConnectedTcpSockets lists every connected TCP socket with
 * its local and peer ports. RelaySocketsSendAtOnce then sorts those sockets by the given ports
 * into an accepted side and an outbound side. Its check lambda requires exactly one socket per
 * side with the option set, and it collects the problems of both sides before returning.
 */
#include "tests/support/descriptors.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vx::test {

std::vector<int> TakeEveryDescriptor(long limit) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // Only the soft limit changes and the hard limit read back is kept, so setrlimit fails when
  // `limit` is above the hard limit, and an empty vector comes back.
  lim.rlim_cur = static_cast<rlim_t>(limit);
  std::vector<int> taken;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return taken;
  // dup takes the lowest free descriptor each time, so the loop fills every gap below the limit
  // until dup fails.
  for (int fd; (fd = ::dup(0)) >= 0;)
    taken.push_back(fd);
  // Only EMFILE shows that the table is full; any other failure (EBADF when stdin is closed, say)
  // releases what was taken and gives an empty vector.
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
    // rfind at position 0 is a prefix test, so a target such as "socket:[4711]" counts for
    // "socket:".
    if (!ec && target.rfind(kind, 0) == 0)
      ++count;
  }
  return count;
}

namespace {

struct TcpEnds {
  int fd;
  std::uint16_t localPort;
  std::uint16_t peerPort;
};

// Gives the port in host order for an IPv4 or IPv6 address; any other family, such as a Unix
// socket's, gives false and the socket is skipped.
bool PortOf(const sockaddr_storage& a, std::uint16_t* port) {
  if (a.ss_family == AF_INET)
    *port = ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  else if (a.ss_family == AF_INET6)
    *port = ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  else
    return false;
  return true;
}

// This process's connected TCP sockets; false where the system does not list
// descriptors.
bool ConnectedTcpSockets(std::vector<TcpEnds>* found) {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc/self/fd", ec);
  if (ec)
    return false;
  for (const auto& entry : entries) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind("socket:", 0) != 0)
      continue;
    // Entry names in /proc/self/fd are the descriptor numbers themselves.
    const int fd = std::stoi(entry.path().filename().string());
    int type = 0, protocol = 0;
    socklen_t len = sizeof type;
    // SO_TYPE drops datagram and raw sockets, and SO_PROTOCOL then drops stream sockets that are
    // not TCP, such as Unix ones.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
      continue;
    len = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP)
      continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    TcpEnds ends{fd, 0, 0};
    // A listener has no peer.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
        !PortOf(local, &ends.localPort) || !PortOf(peer, &ends.peerPort))
      continue;
    found->push_back(ends);
  }
  return true;
}

std::string Describe(const std::vector<TcpEnds>& sockets) {
  std::string text;
  for (const TcpEnds& s : sockets)
    text += " fd " + std::to_string(s.fd) + " (" + std::to_string(s.localPort) + " -> " +
            std::to_string(s.peerPort) + ")";
  return text.empty() ? " none" : text;
}

}  // namespace

::testing::AssertionResult RelaySocketsSendAtOnce(std::uint16_t pairPort, std::uint16_t clientPort,
                                                  std::uint16_t backendPort) {
  std::vector<TcpEnds> all;
  if (!ConnectedTcpSockets(&all))
    return ::testing::AssertionFailure() << "/proc/self/fd cannot be listed";
  std::vector<TcpEnds> accepted, outbound;
  for (const TcpEnds& s : all) {
    // The accepted side is tried first and must match both ports; the outbound side matches on the
    // peer port only, so a socket that fits both counts as accepted alone.
    if (s.localPort == pairPort && s.peerPort == clientPort)
      accepted.push_back(s);
    else if (s.peerPort == backendPort)
      outbound.push_back(s);
  }
  auto failure = ::testing::AssertionFailure();
  bool ok = true;
  // Writes every problem into one failure instead of returning at the first, so both sides are
  // reported; with zero or two matches, Describe lists what was found.
  auto check = [&](const char* which, const std::vector<TcpEnds>& found) {
    if (found.size() != 1) {
      failure << "the relay's " << which << " socket is not the one match among this process's "
              << "TCP sockets:" << Describe(found) << "; ";
      ok = false;
      return;
    }
    int on = 0;
    socklen_t len = sizeof on;
    if (::getsockopt(found[0].fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) {
      failure << "TCP_NODELAY of the relay's " << which << " socket cannot be read: errno " << errno
              << "; ";
      ok = false;
    } else if (on == 0) {
      failure << "the relay's " << which << " socket" << Describe(found)
              << " holds small writes back (no TCP_NODELAY); ";
      ok = false;
    }
  };
  check("accepted", accepted);
  check("outbound", outbound);
  if (ok)
    return ::testing::AssertionSuccess();
  // The full list lets a wrong port be told apart from a socket that is missing.
  return failure << "every connected TCP socket:" << Describe(all);
}

}  // namespace vx::test
