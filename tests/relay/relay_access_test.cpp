// A pair's own listen address and allow-list: who reaches the relay, and
// that the remote never sees a connection for a client that is turned away.
#include <optional>
#include <string>

#include "common/allow_list.h"
#include "platform/fault_injection.h"
#include "tests/relay/relay_fixture.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vx::test {
namespace {

std::uint32_t Ip4(const char* dotted) {
  return net::InetAddr(dotted);
}

class RelayAccess : public RelayTest {
 protected:
  // Starts relay 1 on a free port to `remotePort` with a listen address and
  // an allow-list.
  std::uint16_t StartWith(std::uint16_t remotePort, const char* bind, const char* allow) {
    const std::uint16_t port = FreePort();
    Tables().slotMap[1] = 1;
    Tables().relayState[1] = RELAY_STOP;
    Tables().deniedCount[1] = 0;
    m_started.push_back(1);
    RelayEndpoint endpoint;
    endpoint.localPort = port;
    endpoint.remotePort = remotePort;
    if (bind != nullptr)
      endpoint.bind = ParseIpAddress(bind);
    if (allow != nullptr)
      endpoint.allow = ParseAllowList(allow);
    EXPECT_TRUE(StartOneRelay(Tables(), 1, endpoint));
    return port;
  }
  std::int32_t Denied() { return Tables().deniedCount[1].load(); }

  // A client from `source` is closed without a byte, counted, and the echo
  // backend sees no new connection.
  void ExpectTurnedAway(const char* source, std::uint16_t port, TestServer& backend) {
    const int before = backend.Accepted();
    const std::int32_t denied = Denied();
    net::UniqueSocket client = ConnectFrom(Ip4(source), port);
    ASSERT_TRUE(client.Valid()) << source;
    SendAll(client.Get(), "let me in");
    std::string rest;
    EXPECT_TRUE(WaitPeerClosed(client.Get(), Ms(5000), &rest)) << source;
    EXPECT_EQ(rest, "") << source;
    EXPECT_TRUE(WaitFor([&] { return Denied() == denied + 1; }, Ms(5000),
                        "the turned-away client to be counted"));
    EXPECT_EQ(backend.Accepted(), before) << source << " reached the remote";
    EXPECT_EQ(Count(1), 0);
  }

  // A client from `source` is relayed both ways.
  void ExpectRelayed(const char* source, std::uint16_t port, TestServer& backend) {
    const int before = backend.Accepted();
    net::UniqueSocket client = ConnectFrom(Ip4(source), port);
    ASSERT_TRUE(client.Valid()) << source;
    ASSERT_TRUE(SendAll(client.Get(), "hello"));
    std::string got;
    EXPECT_TRUE(RecvExact(client.Get(), 5, &got)) << source;
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(backend.Accepted(), before + 1);
    client.Reset();
    EXPECT_TRUE(WaitCount(1, 0));
  }
};

TEST_F(RelayAccess, OnlyClientsTheAllowListNamesReachTheRemote) {
  TestServer backend(TestServer::kEcho);
  {
    const std::uint16_t port = StartWith(backend.Port(), nullptr, "127.0.0.2/32");
    ASSERT_TRUE(WaitListening(port));
    ExpectTurnedAway("127.0.0.1", port, backend);
    ExpectRelayed("127.0.0.2", port, backend);
    ExpectTurnedAway("127.0.0.3", port, backend);
    EXPECT_EQ(Denied(), 2);
    ASSERT_TRUE(Stop(1));
  }
  // The other way round, with a block and an IPv6 entry beside it.
  const std::uint16_t port = StartWith(backend.Port(), nullptr, "::1, 127.0.0.1/32");
  ASSERT_TRUE(WaitListening(port));
  EXPECT_EQ(Denied(), 0);
  ExpectRelayed("127.0.0.1", port, backend);
  ExpectTurnedAway("127.0.0.2", port, backend);
}

// Nothing is connected for a client that is turned away, even while the
// remote is down: no connect failure is reported for it.
TEST_F(RelayAccess, ATurnedAwayClientCausesNoConnectAttempt) {
  TestServer backend(TestServer::kEcho);
  const std::uint16_t refusing = FreePort();
  const std::uint16_t port = StartWith(refusing, nullptr, "127.0.0.9");
  ASSERT_TRUE(WaitListening(port));
  ExpectTurnedAway("127.0.0.1", port, backend);
  EXPECT_TRUE(Recorder().Texts().empty());
}

TEST_F(RelayAccess, AListenAddressTakesClientsThereOnly) {
  TestServer backend(TestServer::kEcho);
  const std::uint16_t port = StartWith(backend.Port(), "127.0.0.3", nullptr);
  ASSERT_TRUE(WaitListening(port));
  net::UniqueSocket there = ConnectTo(port, Ip4("127.0.0.3"));
  ASSERT_TRUE(there.Valid());
  ASSERT_TRUE(SendAll(there.Get(), "abc"));
  std::string got;
  EXPECT_TRUE(RecvExact(there.Get(), 3, &got));
  EXPECT_EQ(got, "abc");
  EXPECT_FALSE(ConnectTo(port, Ip4("127.0.0.1")).Valid());
}

#ifndef _WIN32
// An IPv6 client socket to [addr]:port, or -1.
int ConnectIpv6(const char* addr, std::uint16_t port) {
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0)
    return -1;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  ::inet_pton(AF_INET6, addr, &sa.sin6_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool Ipv6LoopbackUsable() {
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0)
    return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(s);
  return ok;
}

// "::" listens dual-stack: IPv4 clients arrive as ::ffff:a.b.c.d and match
// IPv4 entries; ::1 does not match an IPv4-only list.
TEST_F(RelayAccess, ADualStackListenerMatchesIPv4ClientsAgainstIPv4Entries) {
  if (!Ipv6LoopbackUsable())
    GTEST_SKIP() << "no IPv6 loopback here";
  TestServer backend(TestServer::kEcho);
  const std::uint16_t port = StartWith(backend.Port(), "::", "127.0.0.1");
  ASSERT_TRUE(WaitFor([&] { return ConnectTo(port).Valid(); }, Ms(5000), "the relay to listen"));
  ASSERT_TRUE(WaitFor([&] { return Denied() == 0 && Count(1) == 0 && backend.Accepted() == 1; },
                      Ms(5000), "the probe to be relayed and closed"));
  ExpectRelayed("127.0.0.1", port, backend);
  ExpectTurnedAway("127.0.0.2", port, backend);
  const int before = backend.Accepted();
  const int v6 = ConnectIpv6("::1", port);
  ASSERT_GE(v6, 0);
  EXPECT_TRUE(WaitFor([&] { return Denied() == 2; }, Ms(5000), "::1 to be turned away"));
  net::UniqueSocket owned(v6);
  EXPECT_TRUE(WaitPeerClosed(owned.Get()));
  EXPECT_EQ(backend.Accepted(), before);
}

TEST_F(RelayAccess, AnIPv6ListenAddressRelaysIPv6Clients) {
  if (!Ipv6LoopbackUsable())
    GTEST_SKIP() << "no IPv6 loopback here";
  TestServer backend(TestServer::kEcho);
  const std::uint16_t port = StartWith(backend.Port(), "::1", "::1/128");
  int s = -1;
  ASSERT_TRUE(WaitFor([&] { return (s = ConnectIpv6("::1", port)) >= 0; }, Ms(5000),
                      "the relay to listen on ::1"));
  net::UniqueSocket client(s);
  ASSERT_TRUE(SendAll(client.Get(), "six"));
  std::string got;
  EXPECT_TRUE(RecvExact(client.Get(), 3, &got));
  EXPECT_EQ(got, "six");
  EXPECT_FALSE(ConnectTo(port).Valid());  // not on IPv4
}
#endif

}  // namespace
}  // namespace vx::test
