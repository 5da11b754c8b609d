// What failed for a pair of vexhold-serve's engine, and how the relay says it.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

enum class RelayFailure {
  kListenSocket,  // creating the listening socket
  kBind,          // binding the local port
  kListen,
  kAccept,
  kServerSocket,  // creating the socket towards the remote
  kConnect,
};

// The relay's text, with the local port and the Windows Sockets code. A bind
// refused because another program holds the port gets the window's text,
// which names no code; every other bind failure says what happened.
std::string RelayFailureText(RelayFailure what, std::uint16_t port, int code);

}  // namespace vx
