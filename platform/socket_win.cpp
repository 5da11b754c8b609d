// Windows Sockets behind the portable interface.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/socket.h"
#include "platform/socket_error.h"
#include "platform/socket_sockaddr.h"
#include "platform/socket_system.h"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// Defined here for headers that lack it, so the flag can be passed wherever the program builds.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace vx::net {

namespace {

// Captures the code right after the failing call.
int Fail() {
  // WSAGetLastError is read first, before any other call can overwrite it.
  SetLastSocketError(WSAGetLastError());
  return kSocketError;
}

Socket NewSocket(int protocol, int family = AF_INET) {
  // Not inherited by processes the program starts (the web link).
  SOCKET s = WSASocketW(family, SOCK_STREAM, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // If the flagged call fails with WSAEINVAL, it is tried again without
  // WSA_FLAG_NO_HANDLE_INHERIT, and that socket can then be inherited.
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    s = WSASocketW(family, SOCK_STREAM, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
  }
  if (s == INVALID_SOCKET) {
    Fail();
    return kInvalidSocket;
  }
  return static_cast<Socket>(s);
}

}  // namespace

int SocketErrorFromSystem(int code) {
  // Codes on Windows already are Windows Sockets codes, so they are returned unchanged.
  return code;
}

void Close(Socket s) {
  ::closesocket(static_cast<SOCKET>(s));
}

namespace sys {

int Startup() {
  WSADATA data;
  // This asks for version 2.2. WSAStartup returns its error code directly rather than through
  // WSAGetLastError, and Startup passes that code on as it is.
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void Cleanup() {
  WSACleanup();
}

Socket NewListenSocket() {
  return NewSocket(0);
}

Socket NewStreamSocket() {
  return NewSocket(IPPROTO_TCP);
}

int Bind(Socket s, const SocketAddress& local) {
  // No SO_REUSEADDR here: on Windows it would let another program take the port.
  sockaddr_in sa = ToSockaddr(local);
  if (::bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return Fail();
  }
  return 0;
}

Socket NewListenSocketFor(bool v6) {
  Socket s = NewSocket(0, v6 ? AF_INET6 : AF_INET);
  if (s != kInvalidSocket && v6) {
    // With IPV6_V6ONLY off, the listener also takes IPv4 clients. The setsockopt result is not
    // checked.
    DWORD off = 0;
    ::setsockopt(static_cast<SOCKET>(s), IPPROTO_IPV6, IPV6_V6ONLY,
                 reinterpret_cast<const char*>(&off), sizeof off);
  }
  return s;
}

int BindEndpoint(Socket s, const IpEndpoint& local) {
  // No SO_REUSEADDR is set, for the same reason as in Bind.
  sockaddr_storage sa;
  const int len = ToSockaddr(local, &sa);
  if (::bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), len) != 0)
    return Fail();
  return 0;
}

Socket AcceptFrom(Socket listener, IpEndpoint* peer) {
  sockaddr_storage sa{};
  int len = sizeof sa;
  SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) {
    Fail();
    return kInvalidSocket;
  }
  // FromSockaddr's result is ignored, and any family but IPv4 or IPv6 leaves the peer empty.
  FromSockaddr(sa, peer);
  return static_cast<Socket>(s);
}

int Listen(Socket s, int backlog) {
  if (::listen(static_cast<SOCKET>(s), backlog) != 0)
    return Fail();
  return 0;
}

int SetNonBlocking(Socket s) {
  u_long one = 1;
  if (::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &one) != 0)
    return Fail();
  return 0;
}

int SetNoDelay(Socket s) {
  BOOL one = TRUE;
  if (::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY,
                   reinterpret_cast<const char*>(&one), sizeof one) != 0)
    return Fail();
  return 0;
}

int Connect(Socket s, const SocketAddress& remote) {
  sockaddr_in sa = ToSockaddr(remote);
  // On a non-blocking socket, Windows itself fails with WSAEWOULDBLOCK, the code that the POSIX
  // Connect imitates.
  if (::connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return Fail();
  }
  return 0;
}

Socket Accept(Socket listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    Fail();
    return kInvalidSocket;
  }
  return static_cast<Socket>(s);
}

int Send(Socket s, const void* data, std::uint32_t len, std::uint32_t* sent) {
  // WSABUF takes a non-const pointer, hence the const_cast.
  WSABUF buf{static_cast<ULONG>(len), static_cast<CHAR*>(const_cast<void*>(data))};
  DWORD n = 0;
  // With no overlapped structure, the call completes or fails before it returns, like send.
  if (WSASend(static_cast<SOCKET>(s), &buf, 1, &n, 0, nullptr, nullptr) != 0)
    return Fail();
  *sent = n;
  return 0;
}

int Recv(Socket s, void* data, std::uint32_t len, std::uint32_t* received) {
  WSABUF buf{static_cast<ULONG>(len), static_cast<CHAR*>(data)};
  DWORD n = 0;
  // WSARecv reads and writes flags, so it must start at 0.
  DWORD flags = 0;
  // Success with n equal to 0 means the peer closed the connection gracefully.
  if (WSARecv(static_cast<SOCKET>(s), &buf, 1, &n, &flags, nullptr, nullptr) != 0)
    return Fail();
  *received = n;
  return 0;
}

bool NameOf(Socket s, bool peer, SocketAddress* out) {
  const SOCKET h = static_cast<SOCKET>(s);
  // Windows uses int for address lengths, hence QueryName<int>.
  return peer ? QueryName<int>(::getpeername, h, out) : QueryName<int>(::getsockname, h, out);
}

}  // namespace sys
}  // namespace vx::net
