// The event-driven engine on real loopback sockets, in this process: bytes
// both ways, both closing modes, connect time-outs and failures, limits,
// idle time-outs, resets at every point, a flooding remote with a client that
// never reads, addresses and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "engine/engine.h"
#include "engine/pipe_pool.h"
#include "tests/engine/peer_socket.h"
#include "tests/support/child_process.h"
#ifdef __linux__
#include "tests/support/descriptors.h"
#endif

namespace vx::test {
namespace {

using engine::Engine;
using engine::EngineSettings;
using engine::PairConfig;

class EngineTest : public ::testing::Test {
 protected:
  void Start() { m_engine = std::make_unique<Engine>(m_settings, m_events); }
  // Listens on a fresh port for host:port; returns the port (0 on failure).
  std::uint16_t Pair(const std::string& host, std::uint16_t remotePort, int* id = nullptr) {
    if (!m_engine)
      Start();
    PairConfig config;
    config.section = ++m_sections;
    config.localPort = FreePort();
    config.remoteHost = host;
    config.remotePort = remotePort;
    int got = m_engine->AddPair(config);
    if (id != nullptr)
      *id = got;
    return got == 0 ? 0 : config.localPort;
  }
  // `client` connected through a fresh pair to `remote`.
  ::testing::AssertionResult ConnectThrough(const ScriptedBackend& remote, PeerSocket* client) {
    std::uint16_t port = Pair("127.0.0.1", remote.Port());
    if (port == 0)
      return ::testing::AssertionFailure() << "the pair did not start";
    if (!client->Connect(Local4(port)))
      return ::testing::AssertionFailure() << "no connection to port " << port;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult OpenReaches(int id, std::uint64_t open) {
    return WaitFor(
        [&] { return m_engine->Figures(id).open == open; }, Ms(5000),
        "pair " + std::to_string(id) + " to have " + std::to_string(open) + " connections open");
  }

  EngineSettings m_settings;
  RecordingEvents m_events;
  std::unique_ptr<Engine> m_engine;
  int m_sections = 0;
};

class EngineThreads : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(EngineThreads, CarriesEveryByteBothWaysOnEveryPairAndCountsThem) {
  m_settings.threads = GetParam();
  ScriptedBackend echo(ScriptedBackend::kEcho);
  int ids[3];
  std::uint16_t ports[3];
  for (int p = 0; p < 3; ++p)
    ASSERT_NE(ports[p] = Pair("127.0.0.1", echo.Port(), &ids[p]), 0);
  const std::size_t kSize = 3 << 20;
  PeerSocket clients[3];
  for (int p = 0; p < 3; ++p)
    ASSERT_TRUE(clients[p].Connect(Local4(ports[p])));
  for (std::size_t off = 0; off < kSize; off += 256 << 10) {
    for (int p = 0; p < 3; ++p) {
      std::string part = Pattern(256 << 10, static_cast<unsigned>(p * 1000 + off)), back;
      ASSERT_TRUE(clients[p].Send(part));
      ASSERT_TRUE(clients[p].Receive(part.size(), &back));
      ASSERT_EQ(Mismatch(back, part), "") << "pair " << p << " at " << off;
    }
  }
  for (int p = 0; p < 3; ++p) {
    engine::PairFigures f = m_engine->Figures(ids[p]);
    EXPECT_EQ(f.served, 1u);
    EXPECT_EQ(f.open, 1u);
    EXPECT_EQ(f.bytesUp, kSize);
    EXPECT_EQ(f.bytesDown, kSize);
    clients[p].ShutdownSend();
    EXPECT_EQ(clients[p].ReadToEnd(nullptr), PeerEnd::kEof);
    EXPECT_TRUE(OpenReaches(ids[p], 0));
  }
  EXPECT_EQ(m_events.Count("opened "), 3);
  // With several event threads a pair's figures can drop before its closing
  // event has been reported.
  EXPECT_TRUE(m_events.WaitCount("closed ", 3));
  EXPECT_EQ(m_events.Count("closed "), 3);
  EXPECT_EQ(m_events.Count("relay "), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, EngineThreads, ::testing::Values(1, 3));

TEST_F(EngineTest, FirstEndClosesBothOnlyAfterEveryByteAlreadyReadIsDelivered) {
  ScriptedBackend sink(ScriptedBackend::kSink);
  int id = 0;
  std::uint16_t port = Pair("127.0.0.1", sink.Port(), &id);
  ASSERT_NE(port, 0);
  // Client to remote: the request, then the client's FIN.
  PeerSocket c;
  ASSERT_TRUE(c.Connect(Local4(port)));
  std::string request = Pattern(700000, 1);
  ASSERT_TRUE(c.Send(request));
  c.ShutdownSend();
  ASSERT_TRUE(sink.WaitEnd(0, PeerEnd::kEof));
  EXPECT_EQ(Mismatch(sink.Received(0), request), "");
  EXPECT_EQ(c.ReadToEnd(nullptr), PeerEnd::kEof);  // both closed, no half-close

  // Remote to client: a reply, then the remote's close.
  PeerSocket d;
  ASSERT_TRUE(d.Connect(Local4(port)));
  ASSERT_TRUE(sink.WaitAccepted(2));
  std::string reply = Pattern(900000, 2), got;
  sink.Send(1, reply);
  sink.ShutdownSend(1);
  EXPECT_EQ(d.ReadToEnd(&got), PeerEnd::kEof);
  EXPECT_EQ(Mismatch(got, reply), "");
  EXPECT_TRUE(OpenReaches(id, 0));
}

TEST_F(EngineTest, HalfClosePassesEachFinOnAndEndsWhenBothDirectionsHaveEnded) {
  m_settings.halfClose = true;
  ScriptedBackend sink(ScriptedBackend::kSink);
  int id = 0;
  std::uint16_t port = Pair("127.0.0.1", sink.Port(), &id);
  ASSERT_NE(port, 0);

  // The client ends first and still gets the whole answer.
  PeerSocket c;
  ASSERT_TRUE(c.Connect(Local4(port)));
  ASSERT_TRUE(c.Send("request"));
  c.ShutdownSend();
  ASSERT_TRUE(sink.WaitEnd(0, PeerEnd::kEof));
  EXPECT_EQ(sink.Received(0), "request");
  std::string answer = Pattern(500000, 3), got;
  sink.Send(0, answer);
  sink.ShutdownSend(0);
  EXPECT_EQ(c.ReadToEnd(&got), PeerEnd::kEof);
  EXPECT_EQ(Mismatch(got, answer), "");
  EXPECT_TRUE(OpenReaches(id, 0));

  // The remote ends first; the client still sends.
  PeerSocket d;
  ASSERT_TRUE(d.Connect(Local4(port)));
  ASSERT_TRUE(sink.WaitAccepted(2));
  sink.Send(1, "hello");
  sink.ShutdownSend(1);
  std::string hello;
  EXPECT_EQ(d.ReadToEnd(&hello), PeerEnd::kEof);
  EXPECT_EQ(hello, "hello");
  std::string more = Pattern(300000, 4);
  ASSERT_TRUE(d.Send(more));
  ASSERT_TRUE(sink.WaitReceived(1, more.size()));
  EXPECT_EQ(sink.End(1), PeerEnd::kOpen);
  d.ShutdownSend();
  EXPECT_TRUE(sink.WaitEnd(1, PeerEnd::kEof));
  EXPECT_EQ(Mismatch(sink.Received(1), more), "");
  EXPECT_TRUE(OpenReaches(id, 0));
}

TEST_F(EngineTest, ASilentRemoteTimesOutAloneAndNeverHoldsUpTheOthersOrARemoval) {
  m_settings.connectTimeoutSeconds = 2;
  SilentRemote silent;
  ASSERT_TRUE(silent.DropsSyns()) << "the full accept queue still answers SYNs";
  ScriptedBackend echo(ScriptedBackend::kEcho);
  int silentId = 0, otherId = 0;
  std::uint16_t dead = Pair("127.0.0.1", silent.Port(), &silentId);
  std::uint16_t live = Pair("127.0.0.1", echo.Port(), &otherId);
  ASSERT_NE(dead, 0);
  ASSERT_NE(live, 0);

  PeerSocket waiting, other;
  ASSERT_TRUE(waiting.Connect(Local4(dead)));
  ASSERT_TRUE(other.Connect(Local4(live)));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    std::string msg = Pattern(20000, 10 + i), back;
    ASSERT_TRUE(other.Send(msg));
    ASSERT_TRUE(other.Receive(msg.size(), &back, Ms(500)));
    EXPECT_EQ(Mismatch(back, msg), "");
  }
  // All of them while the connect still waits, seconds from its time-out.
  EXPECT_EQ(m_engine->Figures(silentId).open, 1u) << "the exchanges waited for the connect";
  EXPECT_EQ(waiting.ReadToEnd(nullptr, Ms(5000)), PeerEnd::kReset);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(1900));
  EXPECT_EQ(m_events.Count("relay 端口:" + std::to_string(dead) + " 连接服务器失败(10060)!"), 1);
  EXPECT_TRUE(OpenReaches(silentId, 0));

  // A removal does not wait for a pending connect.
  PeerSocket pending;
  ASSERT_TRUE(pending.Connect(Local4(dead)));
  ASSERT_TRUE(WaitFor([&] { return m_engine->Figures(silentId).open == 1; }, Ms(5000),
                      "m_engine->Figures(silentId).open == 1"));
  m_engine->RemovePair(silentId);
  // Ended by the removal, not by its time-out, which would be reported.
  EXPECT_EQ(m_events.Count("relay 端口:" + std::to_string(dead) + " 连接服务器失败(10060)!"), 1);
  EXPECT_NE(pending.ReadToEnd(nullptr, Ms(1000)), PeerEnd::kOpen);
  PeerSocket after;
  EXPECT_FALSE(after.Connect(Local4(dead), Ms(500)));
}

TEST_F(EngineTest, ARefusedConnectIsReportedWithItsCodeAndTheClientIsReset) {
  std::uint16_t nobody = FreePort();
  int id = 0;
  std::uint16_t port = Pair("127.0.0.1", nobody, &id);
  ASSERT_NE(port, 0);
  PeerSocket c;
  // The reset may come before the connect has reported, and then fails it.
  if (c.Connect(Local4(port))) {
#ifdef _WIN32
    // Under Wine a reset that comes before the first read is now and then
    // told as a plain end of stream (one run in 20 to 100, seen with the
    // engine as it was before as well); the connection must end either way.
    EXPECT_NE(c.ReadToEnd(nullptr), PeerEnd::kOpen);
#else
    EXPECT_EQ(c.ReadToEnd(nullptr), PeerEnd::kReset);
#endif
  }
  EXPECT_TRUE(
      m_events.WaitCount("relay 端口:" + std::to_string(port) + " 连接服务器失败(10061)!", 1));
  EXPECT_TRUE(OpenReaches(id, 0));
}

TEST_F(EngineTest, ClientsOverTheLimitAreClosedAtOnceAndLoggedOncePerBurst) {
  m_settings.maxConnections = 2;
  ScriptedBackend echo(ScriptedBackend::kEcho);
  int id = 0;
  std::uint16_t port = Pair("127.0.0.1", echo.Port(), &id);
  ASSERT_NE(port, 0);
  PeerSocket held[2];
  for (PeerSocket& h : held) {
    ASSERT_TRUE(h.Connect(Local4(port)));
    std::string back;
    ASSERT_TRUE(h.Send("x") && h.Receive(1, &back));
  }
  for (int burst = 0; burst < 2; ++burst) {
    for (int i = 0; i < 5; ++i) {
      PeerSocket extra;
      ASSERT_TRUE(extra.Connect(Local4(port)));
      EXPECT_NE(extra.ReadToEnd(nullptr, Ms(2000)), PeerEnd::kOpen);
    }
    std::string ended = "burst " + std::to_string(port) + " 5";
    EXPECT_TRUE(m_events.WaitCount(ended, burst + 1)) << ::testing::PrintToString(m_events.Lines());
    EXPECT_EQ(m_events.Count("limit " + std::to_string(port) + " 2"), burst + 1);
  }
  EXPECT_EQ(m_engine->Figures(id).refused, 10u);
  EXPECT_EQ(m_engine->Figures(id).served, 2u);
  for (PeerSocket& h : held) {
    std::string back;
    EXPECT_TRUE(h.Send("still") && h.Receive(5, &back));
  }
  held[0].Reset();
  ASSERT_TRUE(OpenReaches(id, 1));
  PeerSocket room;
  ASSERT_TRUE(room.Connect(Local4(port)));
  std::string back;
  EXPECT_TRUE(room.Send("in") && room.Receive(2, &back));
}

TEST_F(EngineTest, AnIdleConnectionIsClosedAfterTheIdleTimeAndABusyOneIsNot) {
  // Two seconds, against a ping every 100 ms: a loaded machine that holds the
  // test back for a moment must not make the busy connection look idle.
  m_settings.idleTimeoutSeconds = 2;
  ScriptedBackend echo(ScriptedBackend::kEcho);
  int id = 0;
  std::uint16_t port = Pair("127.0.0.1", echo.Port(), &id);
  ASSERT_NE(port, 0);
  PeerSocket idle, busy;
  ASSERT_TRUE(idle.Connect(Local4(port)));
  ASSERT_TRUE(busy.Connect(Local4(port)));
  std::string back;
  ASSERT_TRUE(idle.Send("a") && idle.Receive(1, &back));
  auto t0 = std::chrono::steady_clock::now();
  bool idleClosed = false;
  while (std::chrono::steady_clock::now() - t0 < Ms(4500)) {
    ASSERT_TRUE(busy.Send("ping") && busy.Receive(4, &back)) << "the busy one was closed";
    if (!idleClosed && m_engine->Figures(id).open == 1) {
      idleClosed = true;
      EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(1900));
    }
    std::this_thread::sleep_for(Ms(100));
  }
  EXPECT_TRUE(idleClosed);
  EXPECT_EQ(idle.ReadToEnd(nullptr, Ms(500)), PeerEnd::kEof);
}

TEST_F(EngineTest, ABusyConnectionHoldsBuffersOnlyWhileBytesFlowAndCarriesOnAfterwards) {
  ScriptedBackend echo(ScriptedBackend::kEcho);
  PeerSocket c;
  ASSERT_TRUE(ConnectThrough(echo, &c));
  auto buffersAre = [&](std::size_t n, const std::string& what) {
    return WaitFor([&] { return m_engine->BuffersInUse() == n; }, Ms(5000), what);
  };
  std::string back;
  ASSERT_TRUE(c.Send("one") && c.Receive(3, &back));
  EXPECT_TRUE(buffersAre(0, "a single exchange to leave no buffer behind"));

  // Back-to-back exchanges make both directions busy on Windows: each keeps
  // its buffer under a read that waits for the next bytes. With epoll a
  // wait costs nothing there, so buffers are held only while bytes pass.
  std::size_t mostHeld = 0;
  for (int i = 0; i < 300; ++i) {
    std::string msg = "ping" + std::to_string(i);
    ASSERT_TRUE(c.Send(msg) && c.Receive(msg.size(), &back));
    ASSERT_EQ(back, msg);
    mostHeld = std::max(mostHeld, m_engine->BuffersInUse());
  }
#ifdef _WIN32
  EXPECT_EQ(mostHeld, 2u);
#else
  EXPECT_LE(mostHeld, 1u);
#endif
  EXPECT_TRUE(buffersAre(0, "the sweep to give a quiet connection's buffers back"));

  // Quieted, it still carries every byte, small and bulk.
  ASSERT_TRUE(c.Send("after") && c.Receive(5, &back));
  EXPECT_EQ(back, "after");
  // Larger than a transfer buffer, smaller than what the sockets on the way
  // hold, so sending all of it before reading cannot stall.
  std::string bulk = Pattern(512 * 1024 + 17, 7);
  ASSERT_TRUE(c.Send(bulk, Ms(20000)));
  ASSERT_TRUE(c.Receive(bulk.size(), &back, Ms(20000)));
  EXPECT_EQ(Mismatch(back, bulk), "");
  c.ShutdownSend();
  EXPECT_EQ(c.ReadToEnd(nullptr), PeerEnd::kEof);
  EXPECT_TRUE(buffersAre(0, "a closed connection to leave no buffer behind"));
}

TEST_F(EngineTest, AMessageInTwoPartsNeverWaitsForAnAcknowledgementEitherWay) {
  // A message whose tail comes a moment after its head leaves the relay as
  // two writes; without TCP_NODELAY on the relay's socket the tail waits
  // for the receiver's delayed acknowledgement of the head. How long that
  // takes depends on the machine's load, so the option itself is checked on
  // both of the relay's sockets, not the time.
  ScriptedBackend remote(ScriptedBackend::kSink);
  const std::uint16_t port = Pair("127.0.0.1", remote.Port());
  ASSERT_NE(port, 0);
  PeerSocket c;
  ASSERT_TRUE(c.Connect(Local4(port)));
  ASSERT_TRUE(remote.WaitAccepted(1));
  const std::string head = Pattern(1000, 3), tail = "tail";
  std::string upAll;
  for (int i = 0; i < 5; ++i) {
    upAll += head + tail;
    ASSERT_TRUE(c.Send(head));
    std::this_thread::sleep_for(Ms(2));
    ASSERT_TRUE(c.Send(tail));
    ASSERT_TRUE(remote.WaitReceived(0, upAll.size())) << i;
    remote.Send(0, head);
    std::this_thread::sleep_for(Ms(2));
    remote.Send(0, tail);
    std::string got;
    ASSERT_TRUE(c.Receive(head.size() + tail.size(), &got)) << i;
    ASSERT_EQ(got, head + tail) << i;
  }
  EXPECT_EQ(Mismatch(remote.Received(0), upAll), "");
#ifdef __linux__
  EXPECT_TRUE(RelaySocketsSendAtOnce(port, c.Socket().local_endpoint().port(), remote.Port()));
#else
  // Windows lists no descriptors to find the engine's sockets by; only the
  // exchange is checked here.
  std::printf("[ info ] TCP_NODELAY of the engine's sockets is checked on Linux only\n");
#endif
}

#ifdef __linux__
TEST_F(EngineTest, BytesQueuedBehindAnUrgentMarkGoOnWithoutWaitingForMore) {
  // A read stops short at an urgent mark although bytes are queued behind
  // it, so a short read is no proof that the socket is empty; splice, which
  // bulk goes through, never passes the mark at all. Corked, the head, its
  // urgent byte and the tail arrive as one segment.
  ScriptedBackend echo(ScriptedBackend::kEcho);
  PeerSocket c;
  ASSERT_TRUE(ConnectThrough(echo, &c));
  std::string back;
  ASSERT_TRUE(c.Send("hello") && c.Receive(5, &back));
  int fd = c.Socket().native_handle();
  auto cork = [fd](int on) { return setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0; };
  for (int round = 0; round < 6; ++round) {
    // Every other round right behind bulk.
    const std::string bulk = round % 2 == 1 ? Pattern(300000, round) : std::string();
    ASSERT_TRUE(bulk.empty() || c.Send(bulk));
    ASSERT_TRUE(cork(1));
    ASSERT_EQ(send(fd, "head!", 5, MSG_OOB), 5);
    ASSERT_EQ(send(fd, "tail", 4, 0), 4);
    ASSERT_TRUE(cork(0));
    // The urgent byte itself is out of band, not part of the stream.
    ASSERT_TRUE(c.Receive(bulk.size() + 8, &back, Ms(3000))) << "round " << round;
    EXPECT_EQ(Mismatch(back, bulk + "headtail"), "") << "round " << round;
  }
}
#endif

#ifdef __linux__
// A remote accepted by hand, so that the test drives the relay's outbound
// connection as it drives a client.
class HandRemote {
 public:
  HandRemote() : m_acceptor(m_context, Local4(0)) { m_acceptor.non_blocking(true); }
  std::uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  ::testing::AssertionResult Accept(PeerSocket* into) {
    return WaitFor(
        [&] {
          asio::error_code ec;
          m_acceptor.accept(into->Socket(), ec);
          return !ec;
        },
        Ms(5000), "the relay's connection to the remote");
  }

 private:
  asio::io_context m_context;
  tcp::acceptor m_acceptor;
};

// The last bytes and the end behind them as one segment (corked), as a
// program that writes its reply and closes.
bool SendAndEnd(PeerSocket& p, const std::string& bytes) {
  int on = 1;
  if (setsockopt(p.Socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0)
    return false;
  const bool sent = p.Send(bytes);
  p.ShutdownSend();
  return sent;
}

class EngineEndTest : public EngineTest {
 protected:
  // `client` through a fresh pair (m_id) to `server`, the remote's end.
  ::testing::AssertionResult ConnectByHand(PeerSocket* client, PeerSocket* server) {
    HandRemote remote;
    const std::uint16_t port = Pair("127.0.0.1", remote.Port(), &m_id);
    if (port == 0)
      return ::testing::AssertionFailure() << "the pair did not start";
    if (!client->Connect(Local4(port)))
      return ::testing::AssertionFailure() << "no connection to port " << port;
    return remote.Accept(server);
  }
  // `from` sends `bytes` and its end as one segment: `to` gets both, the end
  // found by the read of the bytes, not by the busy sweep's.
  void PassesBytesAndEnd(PeerSocket& from, PeerSocket& to, const std::string& bytes,
                         const char* whose) {
    ASSERT_TRUE(SendAndEnd(from, bytes)) << whose;
    std::string got;
    EXPECT_EQ(to.ReadToEnd(&got), PeerEnd::kEof) << whose;
    EXPECT_EQ(Mismatch(got, bytes), "") << whose;
    EXPECT_EQ(m_engine->Figures(m_id).endsFoundBySweep, 0u) << whose << " end waited for the sweep";
  }
  int m_id = 0;
};

// An end that comes with the last bytes raises no event of its own: left to
// the busy sweep's read, it would be passed on a tenth of a second late, in
// every HTTP/1.0 exchange.
TEST_F(EngineEndTest, AnEndThatComesWithTheLastBytesIsPassedOnWithThemEitherWay) {
  m_settings.halfClose = true;
  PeerSocket client, server;
  ASSERT_TRUE(ConnectByHand(&client, &server));
  PassesBytesAndEnd(client, server, "GET / HTTP/1.0\r\n\r\n", "the client's");
  PassesBytesAndEnd(server, client, Pattern(1259, 3), "the remote's");
  EXPECT_TRUE(OpenReaches(m_id, 0));
}

TEST_F(EngineEndTest, ARemoteThatRepliesAndClosesClosesTheClientWithTheReply) {
  PeerSocket client, server;
  ASSERT_TRUE(ConnectByHand(&client, &server));
  std::string got;
  ASSERT_TRUE(client.Send("request") && server.Receive(7, &got));
  PassesBytesAndEnd(server, client, Pattern(1259, 4), "the remote's");
  EXPECT_TRUE(OpenReaches(m_id, 0));
}

// The child: a connection through a pair, then every descriptor taken, so
// that bulk finds no pipe and must go through a buffer. 0 when it did.
int BulkWithoutDescriptorsMain(const std::vector<std::string>&) {
  RecordingEvents events;
  ScriptedBackend echo(ScriptedBackend::kEcho);
  Engine engine(EngineSettings(), events);
  PairConfig config;
  config.localPort = FreePort();
  config.remoteHost = "127.0.0.1";
  config.remotePort = echo.Port();
  PeerSocket c;
  std::string back;
  if (engine.AddPair(config) == 0 || !c.Connect(Local4(config.localPort)) ||
      !(c.Send("small") && c.Receive(5, &back)))
    return 2;
  const std::vector<int> taken = TakeEveryDescriptor(256);
  if (taken.empty())
    return 3;
  const std::string bulk = Pattern(300000, 10);
  const bool carried = c.Send(bulk) && c.Receive(bulk.size(), &back) && back == bulk;
  for (int fd : taken)
    ::close(fd);
  return carried ? 0 : 1;
}

const bool g_child = RunIfChild("bulk-without-descriptors", &BulkWithoutDescriptorsMain);

TEST(EngineDescriptors, BulkGoesThroughABufferWhenNoPipeCanBeHad) {
  ChildProcess child("bulk-without-descriptors", {});
  ASSERT_TRUE(child.Running());
  EXPECT_EQ(child.Wait(Ms(30000)), 0) << "2: no set-up, 3: descriptors not taken, 1: bulk lost";
}
#endif

TEST_F(EngineTest, WithABusyPollWindowItCarriesEveryByteThenSleepsAndStopsAtOnce) {
  m_settings.busyPollMicroseconds = 1000;
  ScriptedBackend echo(ScriptedBackend::kEcho);
  PeerSocket c;
  ASSERT_TRUE(ConnectThrough(echo, &c));
  std::string back;
  for (int i = 0; i < 200; ++i) {
    std::string msg = "poll" + std::to_string(i);
    ASSERT_TRUE(c.Send(msg) && c.Receive(msg.size(), &back));
    ASSERT_EQ(back, msg);
  }
  std::string bulk = Pattern(256 * 1024 + 5, 9);
  ASSERT_TRUE(c.Send(bulk, Ms(20000)) && c.Receive(bulk.size(), &back, Ms(20000)));
  EXPECT_EQ(Mismatch(back, bulk), "");

  // Quiet for far longer than the window: the event thread sleeps, and
  // neither looks nor yields until the next event. A busy sweep held up
  // past the first 200 ms may still wake it once, and a look after that
  // lasts a window at most: a few hundred yields, not one every few µs.
  std::this_thread::sleep_for(Ms(200));
  const engine::LoopActivity before = m_engine->Activity();
  std::this_thread::sleep_for(Ms(1000));
  const engine::LoopActivity quiet = m_engine->Activity();
  const std::uint64_t looked = quiet.looks - before.looks + quiet.yields - before.yields;
  EXPECT_LE(looked, 2 + 1000 * (quiet.wakeUps - before.wakeUps))
      << "the event thread went on polling";

  c.ShutdownSend();
  EXPECT_EQ(c.ReadToEnd(nullptr), PeerEnd::kEof);
  m_engine->BeginStop();
  EXPECT_TRUE(m_engine->WaitStopped(3000)) << "the polling thread did not end";
}

TEST_F(EngineTest, BulkInBurstsLeavesTheBusyPollWindowUnusedBetweenThem) {
  // Bursts come well within the window's limit of each other, which would
  // keep a thread that looks for events awake from one to the next.
  m_settings.busyPollMicroseconds = 1000;
  ScriptedBackend sink(ScriptedBackend::kSink);
  PeerSocket c;
  ASSERT_TRUE(ConnectThrough(sink, &c));
  const std::string burst = Pattern(96 * 1024, 8);
  constexpr int kBursts = 200;
  const engine::LoopActivity before = m_engine->Activity();
  for (int i = 0; i < kBursts; ++i) {
    ASSERT_TRUE(c.Send(burst));
    std::this_thread::sleep_for(std::chrono::microseconds(600));
  }
  ASSERT_TRUE(sink.WaitReceived(0, burst.size() * kBursts, Ms(20000)));
  const engine::LoopActivity after = m_engine->Activity();
  const std::uint64_t looks = after.looks - before.looks;
  const std::uint64_t wakeUps = after.wakeUps - before.wakeUps;
  std::printf("[ info ] %d bursts: %llu wake-ups, %llu looks, %llu yields\n", kBursts,
              static_cast<unsigned long long>(wakeUps), static_cast<unsigned long long>(looks),
              static_cast<unsigned long long>(after.yields - before.yields));
  // The thread sleeps after each burst's events instead of looking for the
  // next: a look now and then (a timer's event, a thread held up more than
  // the bulk rule's 5 ms), never one per burst.
  EXPECT_LT(looks, static_cast<std::uint64_t>(kBursts / 4)) << "it looked between bursts";
}

TEST_F(EngineTest, AResetAtAnyPointEndsThatConnectionAloneAndIsPassedOn) {
  m_settings.connectTimeoutSeconds = 2;
  ScriptedBackend sink(ScriptedBackend::kSink);
  SilentRemote silent;
  int id = 0, silentId = 0;
  std::uint16_t port = Pair("127.0.0.1", sink.Port(), &id);
  std::uint16_t dead = Pair("127.0.0.1", silent.Port(), &silentId);
  ASSERT_NE(port, 0);
  ASSERT_NE(dead, 0);
  PeerSocket bystander;
  ASSERT_TRUE(bystander.Connect(Local4(port)));
  ASSERT_TRUE(sink.WaitAccepted(1));

  // Right after the connect, before any byte.
  PeerSocket a;
  ASSERT_TRUE(a.Connect(Local4(port)));
  a.Reset();
  // While the outbound connect is pending.
  PeerSocket b;
  ASSERT_TRUE(b.Connect(Local4(dead)));
  ASSERT_TRUE(WaitFor([&] { return m_engine->Figures(silentId).open == 1; }, Ms(5000),
                      "m_engine->Figures(silentId).open == 1"));
  b.Reset();
  // In the middle of a transfer, from the client: the remote sees a reset.
  PeerSocket c;
  ASSERT_TRUE(c.Connect(Local4(port)));
  ASSERT_TRUE(sink.WaitAccepted(3));
  ASSERT_TRUE(c.Send(Pattern(100000, 5)));
  ASSERT_TRUE(sink.WaitReceived(2, 100000));
  c.Reset();
  EXPECT_TRUE(sink.WaitEnd(2, PeerEnd::kReset)) << "the client's reset was not passed on";
  // From the remote, with bytes on their way: the client sees a reset.
  PeerSocket d;
  ASSERT_TRUE(d.Connect(Local4(port)));
  ASSERT_TRUE(sink.WaitAccepted(4));
  sink.Send(3, Pattern(2 << 20, 6));
  sink.Reset(3);
#ifdef _WIN32
  // Under Wine the relay's read after the remote's reset can end as a plain
  // end of stream; the connection must end either way.
  EXPECT_NE(d.ReadToEnd(nullptr), PeerEnd::kOpen);
#else
  EXPECT_EQ(d.ReadToEnd(nullptr), PeerEnd::kReset);
#endif

  EXPECT_TRUE(OpenReaches(id, 1));  // the bystander
  EXPECT_TRUE(OpenReaches(silentId, 0));
  ASSERT_TRUE(bystander.Send("ok"));
  EXPECT_TRUE(sink.WaitReceived(0, 2));
}

TEST_F(EngineTest, AClientGoneWhileBulkFlowsToItEndsItsConnectionAlone) {
  // Writes into a connection the client has reset fail with EPIPE, which
  // raises SIGPIPE unless the writer prevents it; this process does not
  // ignore the signal, so it would die of it.
  ScriptedBackend flood(ScriptedBackend::kFlood);
  int id = 0;
  std::uint16_t port = Pair("127.0.0.1", flood.Port(), &id);
  ASSERT_NE(port, 0);
  constexpr int kClients = 100;
  for (int i = 0; i < kClients; ++i) {
    {
      PeerSocket c;
      ASSERT_TRUE(c.Connect(Local4(port)));
      std::string some;
      ASSERT_TRUE(c.Receive(256 << 10, &some, Ms(5000))) << i;
      if (i % 2 == 0)
        c.Reset();
    }  // closed with unread bytes: a reset too
    ASSERT_TRUE(OpenReaches(id, 0)) << i;
  }
  EXPECT_EQ(m_engine->Figures(id).served, static_cast<std::uint64_t>(kClients));
}

TEST_F(EngineTest, AClientThatNeverReadsHoldsItsRemoteBackAndTheOthersFlow) {
  ScriptedBackend flood(ScriptedBackend::kFlood);
  ScriptedBackend echo(ScriptedBackend::kEcho);
  int floodId = 0;
  std::uint16_t stuck = Pair("127.0.0.1", flood.Port(), &floodId);
  std::uint16_t live = Pair("127.0.0.1", echo.Port());
  ASSERT_NE(stuck, 0);
  ASSERT_NE(live, 0);
  PeerSocket lazy;
  ASSERT_TRUE(lazy.Connect(Local4(stuck)));
  ASSERT_TRUE(flood.WaitAccepted(1));
  // The remote's sends stall once the socket buffers are full: the relay
  // holds one buffer for that direction and reads no more.
  std::uint64_t before = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::uint64_t now = flood.Flooded(0);
        std::this_thread::sleep_for(Ms(300));
        bool still = flood.Flooded(0) == now && now > 0;
        before = now;
        return still;
      },
      Ms(10000), "the flooding remote to stall"));
  EXPECT_LT(before, 64u << 20);
  PeerSocket active;
  ASSERT_TRUE(active.Connect(Local4(live)));
  for (int i = 0; i < 20; ++i) {
    std::string msg = Pattern(100000, 20 + i), back;
    ASSERT_TRUE(active.Send(msg) && active.Receive(msg.size(), &back, Ms(2000)));
    ASSERT_EQ(Mismatch(back, msg), "");
  }
  EXPECT_EQ(flood.Flooded(0), before);
  // It reads at last: the flow resumes.
  std::string some;
  EXPECT_TRUE(lazy.Receive(1 << 20, &some, Ms(5000)));
}

#ifdef __linux__
TEST_F(EngineTest, StalledClientsGiveTheirPipesBackAndGetEveryByteOnceTheyReadAgain) {
  // Bulk reaches each client through a pipe, two descriptors; a client that
  // stops reading leaves bytes in it, and a pipe held for every stalled
  // client would double what each costs.
  ScriptedBackend flood(ScriptedBackend::kFlood);
  std::uint16_t port = Pair("127.0.0.1", flood.Port());
  ASSERT_NE(port, 0);
  const int pipesBefore = CountDescriptors("pipe:");
  ASSERT_GE(pipesBefore, 0) << "no list of this process's descriptors";
  constexpr int kStalled = 40;
  constexpr std::size_t kFirst = 256 << 10;
  std::vector<std::unique_ptr<PeerSocket>> clients;
  std::vector<std::string> got(kStalled);
  for (int i = 0; i < kStalled; ++i) {
    clients.push_back(std::make_unique<PeerSocket>());
    ASSERT_TRUE(clients[i]->Connect(Local4(port))) << i;
    ASSERT_TRUE(clients[i]->Receive(kFirst, &got[i])) << i;
  }
  ASSERT_TRUE(flood.WaitAccepted(kStalled));
  // None reads now. What the engine may keep is its pool's free pipes.
  const int mostKept = 2 * static_cast<int>(engine::PipePool::kKeepFree);
  EXPECT_TRUE(WaitFor([&] { return CountDescriptors("pipe:") - pipesBefore <= mostKept; }, Ms(5000),
                      "no more pipe descriptors than the pool keeps free with " +
                          std::to_string(kStalled) + " stalled clients"))
      << CountDescriptors("pipe:") - pipesBefore << " pipe descriptors";

  // They read again: every byte comes, in order, wherever it waited.
  for (int i = 0; i < kStalled; ++i) {
    std::string more;
    ASSERT_TRUE(clients[i]->Receive(kFirst, &more, Ms(10000))) << i;
    got[i] += more;
    ASSERT_EQ(Mismatch(got[i], ScriptedBackend::Flooding(got[i].size())), "") << i;
  }
}
#endif

TEST_F(EngineTest, RemotesByNameAndByIPv6AndDualStackListening) {
  ScriptedBackend echo4(ScriptedBackend::kEcho);
  std::uint16_t byName = Pair("localhost", echo4.Port());
  ASSERT_NE(byName, 0);
  PeerSocket n;
  ASSERT_TRUE(n.Connect(Local4(byName)));
  std::string back;
  EXPECT_TRUE(n.Send("name") && n.Receive(4, &back)) << ::testing::PrintToString(m_events.Lines());

  std::unique_ptr<ScriptedBackend> echo6;
  try {
    echo6 = std::make_unique<ScriptedBackend>(ScriptedBackend::kEcho,
                                              tcp::endpoint(asio::ip::address_v6::loopback(), 0));
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  m_engine.reset();
  m_settings.bindAddress = "::";
  std::uint16_t v6 = Pair("::1", echo6->Port());
  ASSERT_NE(v6, 0);
  PeerSocket over6, over4;
  ASSERT_TRUE(over6.Connect(tcp::endpoint(asio::ip::address_v6::loopback(), v6)));
  EXPECT_TRUE(over6.Send("six") && over6.Receive(3, &back));
  // Dual-stack where the system allows it: IPv4 clients on the same port.
  if (over4.Connect(Local4(v6), Ms(1000))) {
    EXPECT_TRUE(over4.Send("four") && over4.Receive(4, &back));
    EXPECT_EQ(m_events.Count("opened " + std::to_string(v6) + " 127.0.0.1:"), 1)
        << ::testing::PrintToString(m_events.Lines());
  }
  EXPECT_EQ(m_events.Count("opened " + std::to_string(v6) + " [::1]:"), 1);
}

TEST_F(EngineTest, ATakenPortIsReportedAsTheRelayReportsItAndOtherBindFailuresWithTheirCode) {
  ScriptedBackend holder(ScriptedBackend::kEcho, tcp::endpoint(asio::ip::address_v4::any(), 0));
  Start();
  PairConfig config;
  config.localPort = holder.Port();
  config.remoteHost = "127.0.0.1";
  config.remotePort = 9;
  EXPECT_EQ(m_engine->AddPair(config), 0);
  EXPECT_EQ(
      m_events.Count("relay 端口:" + std::to_string(holder.Port()) + " 有另外一个程序在使用!"), 1);

  // An address this machine does not have (a documentation address: nothing
  // is sent) is not "another program": the code says what happened.
  m_engine.reset();
  m_settings.bindAddress = "192.0.2.1";
  Start();
  config.localPort = FreePort();
  EXPECT_EQ(m_engine->AddPair(config), 0);
  EXPECT_EQ(m_events.Count("relay 端口:" + std::to_string(config.localPort) + " 绑定失败(10049)!"),
            1)
      << ::testing::PrintToString(m_events.Lines());
}

}  // namespace
}  // namespace vx::test
