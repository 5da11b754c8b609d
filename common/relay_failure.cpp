/*
 * Turns each kind of relay failure into the relay's message text, filled in with the local port
 * and the Windows Sockets error code.
 */
#include "common/relay_failure.h"

#include "common/relay_messages.h"
#include "platform/socket.h"

namespace vx {

std::string RelayFailureText(RelayFailure what, std::uint16_t port, int code) {
  switch (what) {
    case RelayFailure::kListenSocket:
      return FormatRelayMessage(kMsgListenSocketFailed, port, code);
    case RelayFailure::kBind:
      // A bind refused with kErrAddrInUse gets a message that names only the port, so the code is
      // left out and the default 0 fills the unused argument.
      return code == net::kErrAddrInUse ? FormatRelayMessage(kMsgPortInUse, port)
                                        : FormatRelayMessage(kMsgBindFailed, port, code);
    case RelayFailure::kListen:
      return FormatRelayMessage(kMsgListenFailed, port, code);
    case RelayFailure::kAccept:
      return FormatRelayMessage(kMsgAcceptFailed, port, code);
    case RelayFailure::kServerSocket:
      return FormatRelayMessage(kMsgServerSocketFailed, port, code);
    case RelayFailure::kConnect:
      return FormatRelayMessage(kMsgConnectFailed, port, code);
  }
  // This is reached only for a value outside the listed enumerators; the caller then gets an empty
  // string.
  return std::string();
}

}  // namespace vx
