// UDP pairs on the engine, on real loopback sockets in this process: whole
// datagrams one by one both ways, a session per client, the session limit,
// the idle time, a remote that refuses, IPv6, names, and a TCP pair beside a
// UDP pair on one port number.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/endpoint_text.h"
#include "engine/engine.h"
#include "engine/open_file_limit.h"
#include "tests/engine/datagram_peer.h"
#include "tests/engine/peer_socket.h"

namespace vx::test {
namespace {

using engine::Engine;
using engine::EngineSettings;
using engine::PairConfig;
using engine::PairFigures;
using engine::Protocol;

class EngineUdpTest : public ::testing::Test {
 protected:
  void Start() { m_engine = std::make_unique<Engine>(m_settings, m_events); }
  // A UDP pair on a fresh port (or `localPort`) to host:port; returns the
  // port (0 on failure).
  std::uint16_t UdpPair(const std::string& host, std::uint16_t remotePort, int* id,
                        std::uint16_t localPort = 0) {
    if (!m_engine)
      Start();
    PairConfig config;
    config.section = ++m_sections;
    config.localPort = localPort != 0 ? localPort : FreePort();
    config.remoteHost = host;
    config.remotePort = remotePort;
    config.protocol = Protocol::kUdp;
    *id = m_engine->AddPair(config);
    return *id == 0 ? 0 : config.localPort;
  }
  PairFigures Figures(int id) { return m_engine->Figures(id); }
  ::testing::AssertionResult FiguresReach(int id, const std::function<bool(const PairFigures&)>& ok,
                                          const std::string& what) {
    return WaitFor([&] { return ok(Figures(id)); }, Ms(5000),
                   "pair " + std::to_string(id) + " " + what);
  }

  EngineSettings m_settings;
  RecordingEvents m_events;
  std::unique_ptr<Engine> m_engine;
  int m_sections = 0;
};

// Sizes from nothing to the family's largest, around the common MTUs.
std::vector<std::size_t> DatagramSizes(std::size_t largest) {
  return {0, 1, 2, 100, 512, 1231, 1400, 1472, 1473, 1500, 8192, 9000, 32768, 65000, largest};
}

// Each size goes through and comes back whole and alone; returns the bytes sent.
std::uint64_t RoundTripEverySize(DatagramClient& client, const udp::endpoint& relay,
                                 std::size_t largest) {
  std::uint64_t bytes = 0;
  for (std::size_t size : DatagramSizes(largest)) {
    std::string sent = Pattern(size, static_cast<unsigned>(size)), back;
    EXPECT_TRUE(client.RoundTrip(relay, sent, &back)) << "no echo of " << size << " bytes";
    EXPECT_EQ(back.size(), size);
    EXPECT_EQ(Mismatch(back, sent), "") << size << " bytes";
    bytes += size;
  }
  return bytes;
}

TEST_F(EngineUdpTest, EveryDatagramPassesWholeAndAloneBothWaysFromEmptyToTheLargest) {
  DatagramEcho echo;
  int id = 0;
  std::uint16_t port = UdpPair("127.0.0.1", echo.Port(), &id);
  ASSERT_NE(port, 0) << ::testing::PrintToString(m_events.Lines());
  DatagramClient client;
  std::uint64_t bytes = RoundTripEverySize(client, Udp4(port), kMaxDatagram4);
  const std::uint64_t sizes = DatagramSizes(kMaxDatagram4).size();

  // A burst of small datagrams in a row: none merged, split or reordered.
  const int kBurst = 40;
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(client.Send(Udp4(port), "d" + std::to_string(i)));
  for (int i = 0; i < kBurst; ++i) {
    std::string back;
    ASSERT_TRUE(client.Receive(&back)) << "datagram " << i << " of the burst";
    EXPECT_EQ(back, "d" + std::to_string(i));
    bytes += back.size();
  }

  // The last reply may arrive before it is counted.
  ASSERT_TRUE(FiguresReach(
      id, [&](const PairFigures& f) { return f.datagramsDown == sizes + kBurst; },
      "to count every reply"));
  PairFigures f = Figures(id);
  EXPECT_EQ(f.served, 1u);
  EXPECT_EQ(f.open, 1u);
  EXPECT_EQ(f.datagramsUp, sizes + kBurst);
  EXPECT_EQ(f.datagramsDown, sizes + kBurst);
  EXPECT_EQ(f.bytesUp, bytes);
  EXPECT_EQ(f.bytesDown, bytes);
  EXPECT_EQ(f.dropped, 0u);
  EXPECT_EQ(echo.Senders().size(), 1u);
  EXPECT_EQ(m_events.Count("udp opened " + std::to_string(port) + " " +
                           engine::FormatEndpoint(client.Local())),
            1);
}

TEST_F(EngineUdpTest, ManyClientsEachHaveASessionOfTheirOwnAndGetOnlyTheirOwnReplies) {
  engine::RaiseOpenFileLimit();
  const int kClients = 1000;
  DatagramEcho echo;
  int id = 0;
  std::uint16_t port = UdpPair("127.0.0.1", echo.Port(), &id);
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<DatagramClient>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(std::make_unique<DatagramClient>());
  // In rounds of 100, all sent before any is read: every session is busy at once.
  const int kRound = 100;
  for (int first = 0; first < kClients; first += kRound) {
    for (int i = first; i < first + kRound; ++i)
      ASSERT_TRUE(clients[i]->Send(Udp4(port), "client " + std::to_string(i)));
    for (int i = first; i < first + kRound; ++i) {
      std::string back;
      ASSERT_TRUE(clients[i]->Receive(&back)) << "client " << i;
      EXPECT_EQ(back, "client " + std::to_string(i));
    }
  }
  PairFigures f = Figures(id);
  EXPECT_EQ(f.served, static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(f.open, static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(f.dropped, 0u);
  // A socket of its own per session, so the remote tells them apart.
  EXPECT_EQ(echo.Senders().size(), static_cast<std::size_t>(kClients));

  // Removing the pair ends every session.
  m_engine->RemovePair(id);
  EXPECT_TRUE(m_events.WaitCount("udp closed ", kClients));
}

TEST_F(EngineUdpTest, NewClientsOverTheSessionLimitAreDroppedCountedAndLoggedOncePerBurst) {
  m_settings.maxConnections = 3;
  DatagramEcho echo;
  int id = 0;
  std::uint16_t port = UdpPair("127.0.0.1", echo.Port(), &id);
  ASSERT_NE(port, 0);
  DatagramClient served[3];
  std::string back;
  for (auto& c : served)
    ASSERT_TRUE(c.RoundTrip(Udp4(port), "in", &back));

  const int kOver = 2, kEach = 5;
  DatagramClient over[kOver];
  for (int round = 0; round < kEach; ++round) {
    for (auto& c : over)
      ASSERT_TRUE(c.Send(Udp4(port), "over"));
  }
  EXPECT_TRUE(FiguresReach(
      id, [&](const PairFigures& f) { return f.dropped == kOver * kEach; },
      "to drop " + std::to_string(kOver * kEach) + " datagrams"));
  EXPECT_EQ(echo.Received(), 3u);
  EXPECT_EQ(Figures(id).served, 3u);
  // The sessions it has go on.
  for (auto& c : served) {
    EXPECT_TRUE(c.RoundTrip(Udp4(port), "still", &back));
    EXPECT_EQ(back, "still");
  }
  EXPECT_EQ(m_events.Count("udp limit " + std::to_string(port) + " 3"), 1);
  EXPECT_TRUE(m_events.WaitCount(
      "udp burst " + std::to_string(port) + " " + std::to_string(kOver * kEach), 1));
}

TEST_F(EngineUdpTest, AnIdleSessionEndsAfterTheIdleTimeAndItsClientsNextDatagramOpensAFreshOne) {
  m_settings.udpIdleTimeoutSeconds = 1;
  DatagramEcho echo;
  int id = 0;
  std::uint16_t port = UdpPair("127.0.0.1", echo.Port(), &id);
  ASSERT_NE(port, 0);
  DatagramClient quiet, busy;
  std::string back;
  ASSERT_TRUE(quiet.RoundTrip(Udp4(port), "once", &back));
  ASSERT_TRUE(busy.RoundTrip(Udp4(port), "again", &back));
  // The busy client sends every 100 ms, far within the idle time, until the
  // quiet one's session has ended.
  bool quietEnded = false;
  for (int i = 0; i < 100 && !quietEnded; ++i) {
    ASSERT_TRUE(busy.RoundTrip(Udp4(port), "again", &back));
    std::this_thread::sleep_for(Ms(100));
    quietEnded = m_events.Count("udp closed ") > 0;
  }
  ASSERT_TRUE(quietEnded) << "the quiet session never ended";
  EXPECT_EQ(m_events.Count("udp closed " + std::to_string(port) + " " +
                           engine::FormatEndpoint(quiet.Local())),
            1);
  EXPECT_EQ(Figures(id).open, 1u);
  // The quiet client comes back: a new session, with a new socket.
  ASSERT_TRUE(quiet.RoundTrip(Udp4(port), "back", &back));
  EXPECT_EQ(back, "back");
  EXPECT_EQ(Figures(id).served, 3u);
  EXPECT_EQ(echo.Senders().size(), 3u);
  // Once both are quiet both end.
  EXPECT_TRUE(FiguresReach(
      id, [](const PairFigures& f) { return f.open == 0; }, "to end both"));
}

TEST_F(EngineUdpTest, ARemoteThatRefusesCostsOnlyThatReceiveAndIsCounted) {
  std::uint16_t nobody = FreePort();  // nothing takes UDP datagrams there yet
  int id = 0;
  std::uint16_t port = UdpPair("127.0.0.1", nobody, &id);
  ASSERT_NE(port, 0);
  DatagramClient client;
  // Wine does not report the port unreachable of a connected UDP socket:
  // there only the rest is checked, that nothing ends.
#ifdef _WIN32
  constexpr bool kReported = false;
#else
  constexpr bool kReported = true;
#endif
  const char* const sent[] = {"anyone?", "still nobody?"};
  for (std::uint64_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(client.Send(Udp4(port), sent[n - 1]));
    ASSERT_TRUE(FiguresReach(
        id,
        [&](const PairFigures& f) { return kReported ? f.unreachable >= n : f.datagramsUp >= n; },
        "to count the remote's port unreachable " + std::to_string(n) + " times"));
  }
  // The session lives on, and so does the pair: once the remote listens,
  // the same session carries the next datagram there and back.
  DatagramEcho late(Udp4(nobody));
  std::string back;
  EXPECT_TRUE(client.RoundTrip(Udp4(port), "now", &back));
  EXPECT_EQ(back, "now");
  ASSERT_TRUE(FiguresReach(
      id, [](const PairFigures& f) { return f.datagramsDown == 1; }, "to count the reply"));
  PairFigures f = Figures(id);
  EXPECT_EQ(f.served, 1u);
  EXPECT_EQ(f.open, 1u);
  EXPECT_EQ(f.datagramsUp, 3u);
  EXPECT_EQ(f.datagramsDown, 1u);
}

TEST_F(EngineUdpTest, IPv6OnLoopbackCarriesItsLargestDatagramAndDualStackTakesIPv4Clients) {
  std::unique_ptr<DatagramEcho> echo6;
  try {
    echo6 = std::make_unique<DatagramEcho>(Udp6(0));
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  m_settings.bindAddress = "::";
  int id = 0;
  std::uint16_t port = UdpPair("::1", echo6->Port(), &id);
  ASSERT_NE(port, 0) << ::testing::PrintToString(m_events.Lines());
  DatagramClient over6(asio::ip::address_v6::loopback());
  std::uint64_t bytes = RoundTripEverySize(over6, Udp6(port), kMaxDatagram6);
  EXPECT_EQ(Figures(id).bytesUp, bytes);
  EXPECT_EQ(m_events.Count("udp opened " + std::to_string(port) + " [::1]:"), 1);
  // Dual-stack where the system allows it: IPv4 clients on the same port.
  DatagramClient over4;
  std::string back;
  if (over4.RoundTrip(Udp4(port), "four", &back, Ms(1000))) {
    EXPECT_EQ(back, "four");
    EXPECT_EQ(m_events.Count("udp opened " + std::to_string(port) + " 127.0.0.1:"), 1);
  }
}

TEST_F(EngineUdpTest, ARemoteByNameIsResolvedPerSessionAndDatagramsWaitingForItAreHeld) {
  std::unique_ptr<DatagramEcho> echo;
  try {
    // Both families, whichever "localhost" gives first.
    echo = std::make_unique<DatagramEcho>(udp::endpoint(asio::ip::address_v6::any(), 0));
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 here: " << e.what();
  }
  int id = 0;
  std::uint16_t port = UdpPair("localhost", echo->Port(), &id);
  ASSERT_NE(port, 0);
  DatagramClient client;
  // Sent before the name can have resolved: held, then passed on in order.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(client.Send(Udp4(port), "early " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) {
    std::string back;
    ASSERT_TRUE(client.Receive(&back)) << i << ::testing::PrintToString(m_events.Lines());
    EXPECT_EQ(back, "early " + std::to_string(i));
  }

  // A name that never resolves: reported once, its datagrams dropped and counted.
  int badId = 0;
  std::uint16_t bad = UdpPair("no-such-host.invalid", echo->Port(), &badId);
  ASSERT_NE(bad, 0);
  DatagramClient lost1, lost2;
  ASSERT_TRUE(lost1.Send(Udp4(bad), "lost"));
  EXPECT_TRUE(FiguresReach(
      badId, [](const PairFigures& f) { return f.dropped == 1 && f.open == 0; },
      "to drop the unresolved session's datagram"));
  ASSERT_TRUE(lost2.Send(Udp4(bad), "lost too"));
  EXPECT_TRUE(FiguresReach(
      badId, [](const PairFigures& f) { return f.dropped == 2 && f.open == 0; },
      "to drop the next one too"));
  EXPECT_EQ(m_events.Count("udp unresolved " + std::to_string(bad) + " no-such-host.invalid"), 1);
  EXPECT_EQ(Figures(badId).served, 2u);
}

TEST_F(EngineUdpTest, ATcpAndAUdpPairShareOnePortNumber) {
  DatagramEcho udpEcho;
  ScriptedBackend tcpEcho(ScriptedBackend::kEcho);
  int udpId = 0;
  std::uint16_t port = UdpPair("127.0.0.1", udpEcho.Port(), &udpId);
  ASSERT_NE(port, 0);
  PairConfig tcp;
  tcp.localPort = port;
  tcp.remoteHost = "127.0.0.1";
  tcp.remotePort = tcpEcho.Port();
  int tcpId = m_engine->AddPair(tcp);
  ASSERT_NE(tcpId, 0) << ::testing::PrintToString(m_events.Lines());

  DatagramClient datagrams;
  PeerSocket stream;
  ASSERT_TRUE(stream.Connect(Local4(port)));
  std::string back;
  EXPECT_TRUE(stream.Send("stream") && stream.Receive(6, &back));
  EXPECT_EQ(back, "stream");
  EXPECT_TRUE(datagrams.RoundTrip(Udp4(port), "datagram", &back));
  EXPECT_EQ(back, "datagram");
  EXPECT_EQ(Figures(tcpId).bytesUp, 6u);
  EXPECT_EQ(Figures(udpId).bytesUp, 8u);

  // A second UDP pair on the port is refused as a taken TCP port is.
  int againId = 0;
  EXPECT_EQ(UdpPair("127.0.0.1", udpEcho.Port(), &againId, port), 0);
  EXPECT_EQ(m_events.Count("relay 端口:" + std::to_string(port) + " 有另外一个程序在使用!"), 1);
}

}  // namespace
}  // namespace vx::test
