// A relay adds no delay of its own to small writes: a message one byte longer
// than its buffer goes out as a full buffer and a one-byte remainder, and the
// remainder must not wait for the receiver's delayed acknowledgement. Both
// endpoints here send at once themselves (TCP_NODELAY), so the relay's two
// sockets must too.
#include <atomic>
#include <cstdio>
#include <thread>

#include "relay/connection_table.h"
#include "tests/relay/relay_fixture.h"
#ifdef __linux__
#include "tests/support/descriptors.h"
#endif

namespace vx::test {
namespace {

constexpr std::size_t kMessage = CONNECTION_BUFFER_SIZE + 1;

// Answers every request of kMessage bytes with a reply of kMessage bytes, in
// one send.
class RequestReplyBackend {
 public:
  RequestReplyBackend() {
    m_listener.Reset(net::CreateStreamSocket());
    net::Bind(m_listener.Get(), net::SocketAddress{Loopback(), 0});
    net::Listen(m_listener.Get(), 4);
    net::SocketAddress local;
    net::LocalAddress(m_listener.Get(), &local);
    m_port = local.port;
    m_thread = std::thread([this] { Serve(); });
  }
  ~RequestReplyBackend() {
    m_stop = true;
    m_thread.join();
  }
  std::uint16_t Port() const { return m_port; }

 private:
  void Serve() {
    net::SetNonBlocking(m_listener.Get());
    net::UniqueSocket conn;
    while (!m_stop && !conn.Valid()) {
      conn.Reset(net::Accept(m_listener.Get()));
      if (!conn.Valid())
        std::this_thread::sleep_for(Ms(2));
    }
    if (!conn.Valid())
      return;
    net::SetNoDelay(conn.Get());
    const std::string reply = Pattern(kMessage, 9);
    while (!m_stop) {
      std::string request;
      if (!RecvExact(conn.Get(), kMessage, &request, Ms(200)))
        continue;
      SendAll(conn.Get(), reply);
    }
  }

  net::UniqueSocket m_listener;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

using RelaySmallWrites = RelayTest;

TEST_F(RelaySmallWrites, MessagesOneByteLongerThanTheBufferCrossWithoutStalling) {
  RequestReplyBackend backend;
  const std::uint16_t port = FreePort();
  ASSERT_TRUE(Start(1, port, backend.Port()));
  net::UniqueSocket client = ConnectWhenListening(port);
  ASSERT_TRUE(client.Valid());
  net::SetNoDelay(client.Get());
  const std::string request = Pattern(kMessage, 3);
  auto exchange = [&] {
    std::string reply;
    return SendAll(client.Get(), request) && RecvExact(client.Get(), kMessage, &reply) &&
           reply == Pattern(kMessage, 9);
  };
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(exchange()) << i;
#ifdef __linux__
  // A remainder held for a delayed acknowledgement costs 40 ms or more in
  // every exchange, but a loaded machine can cost as much: the option itself
  // is checked on both of the relay's sockets, not the time.
  net::SocketAddress local;
  ASSERT_TRUE(net::LocalAddress(client.Get(), &local));
  EXPECT_TRUE(RelaySocketsSendAtOnce(port, local.port, backend.Port()));
#else
  // Windows lists no descriptors to find the relay's sockets by; only the
  // exchange is checked here.
  std::printf("[ info ] TCP_NODELAY of the relay's sockets is checked on Linux only\n");
#endif
}

}  // namespace
}  // namespace vx::test
