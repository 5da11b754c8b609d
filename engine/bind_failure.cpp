#include "engine/bind_failure.h"

#include "engine/socket_error_code.h"
#include "platform/socket.h"
#include "relay/relay_messages.h"

namespace vx::engine {

namespace {

// vexhold-serve's own text for a bind the system refused for another reason
// than a program holding the port.
constexpr char kMsgBindFailed[] = "端口:%u 绑定失败(%d)!";

}  // namespace

std::string BindFailedMessage(std::uint16_t port, const asio::error_code& ec) {
  int code = WindowsSocketsCode(ec);
  return code == net::kErrAddrInUse ? FormatRelayMessage(kMsgPortInUse, port)
                                    : FormatRelayMessage(kMsgBindFailed, port, code);
}

}  // namespace vx::engine
