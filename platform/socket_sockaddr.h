// Inside the platform layer: SocketAddress to and from sockaddr_in. Included
// by the per-system socket files after their system socket headers, which
// give sockaddr_in, sockaddr_in6, sockaddr_storage, AF_INET, AF_INET6, htons
// and ntohs.
#pragma once

#include <cstring>

#include "platform/socket.h"

namespace vx::net::sys {

inline sockaddr_in ToSockaddr(const SocketAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.addr;
  sa.sin_port = htons(a.port);
  return sa;
}

// False for anything but IPv4.
inline bool FromSockaddr(const sockaddr_in& sa, SocketAddress* out) {
  if (sa.sin_family != AF_INET)
    return false;
  out->addr = sa.sin_addr.s_addr;
  out->port = ntohs(sa.sin_port);
  return true;
}

// getpeername or getsockname (`query`) read as an IPv4 address; false if the
// call fails or the address is not IPv4. `Len` is the system's length type.
template <typename Len, typename Query, typename Handle>
bool QueryName(Query query, Handle h, SocketAddress* out) {
  sockaddr_in sa{};
  Len len = sizeof sa;
  return query(h, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && FromSockaddr(sa, out);
}

// An IpEndpoint as the system's address; returns its length.
inline int ToSockaddr(const IpEndpoint& e, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  if (e.v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(out);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(e.port);
    std::memcpy(&sa->sin6_addr, e.bytes, 16);
    return static_cast<int>(sizeof(sockaddr_in6));
  }
  auto* sa = reinterpret_cast<sockaddr_in*>(out);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(e.port);
  std::memcpy(&sa->sin_addr, e.bytes, 4);
  return static_cast<int>(sizeof(sockaddr_in));
}

// False for a family other than IPv4 and IPv6.
inline bool FromSockaddr(const sockaddr_storage& ss, IpEndpoint* out) {
  *out = IpEndpoint{};
  if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    out->v6 = true;
    out->port = ntohs(sa->sin6_port);
    std::memcpy(out->bytes, &sa->sin6_addr, 16);
    return true;
  }
  if (ss.ss_family != AF_INET)
    return false;
  const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
  out->port = ntohs(sa->sin_port);
  std::memcpy(out->bytes, &sa->sin_addr, 4);
  return true;
}

}  // namespace vx::net::sys
