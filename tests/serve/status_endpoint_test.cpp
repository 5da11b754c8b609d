// The status endpoint in this process, on real loopback sockets, with small
// limits: what it answers, and how it refuses slow, large and surplus
// requests without holding on to them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serve/status/status_server.h"
#include "tests/serve/http_exchange.h"
#include "tests/support/ports.h"
#include "tests/support/sockets.h"

namespace vx::test {
namespace {

class StatusEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSockets();
    m_counters->Opened();
    m_counters->AddUp(1234);
    m_counters->AddDown(5678);
    m_board.SetPairs({StatusPair{3, 8080, "::1", 80, m_counters}});
  }

  // Listens with these limits; false (with the reason) when it could not.
  ::testing::AssertionResult Start(StatusLimits limits) {
    m_server = std::make_unique<StatusServer>(m_board, limits);
    m_port = FreePort();
    asio::error_code ec = m_server->Open(StatusAddress{"127.0.0.1", m_port});
    if (ec)
      return ::testing::AssertionFailure() << "listen on " << m_port << ": " << ec.message();
    return ::testing::AssertionSuccess();
  }
  static StatusLimits Small() {
    StatusLimits l;
    l.connections = 2;
    l.requestBytes = 1024;
    l.requestTime = Scaled(Ms(600));
    l.answerTime = Scaled(Ms(600));
    return l;
  }

  std::shared_ptr<engine::PairCounters> m_counters = std::make_shared<engine::PairCounters>();
  StatusBoard m_board;
  std::unique_ptr<StatusServer> m_server;
  std::uint16_t m_port = 0;
};

TEST_F(StatusEndpoint, GetAndHeadOfBothPathsAnswerAndEverythingElseIsRefusedByName) {
  ASSERT_TRUE(Start(StatusLimits()));
  std::string metrics = HttpGet(m_port, "/metrics");
  EXPECT_EQ(StatusOf(metrics), 200) << metrics;
  EXPECT_EQ(HeaderOf(metrics, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(HeaderOf(metrics, "Content-Length"), std::to_string(BodyOf(metrics).size()));
  const std::string series = "{pair=\"3\",local=\"8080\",remote=\"[::1]:80\"";
  EXPECT_EQ(SampleValue(metrics, "vexhold_bytes_total" + series + ",direction=\"to_remote\"}"),
            1234);
  // The figures are read as they stand at each request.
  m_counters->AddDown(2);
  std::string again = HttpGet(m_port, "/metrics?fresh=1");
  EXPECT_EQ(SampleValue(again, "vexhold_bytes_total" + series + ",direction=\"to_client\"}"), 5680);

  std::string pairs = HttpGet(m_port, "/pairs");
  EXPECT_EQ(StatusOf(pairs), 200) << pairs;
  EXPECT_EQ(HeaderOf(pairs, "Content-Type"), "application/json");
  nlohmann::json j = nlohmann::json::parse(BodyOf(pairs));
  ASSERT_TRUE(j.is_array() && j.size() == 1) << BodyOf(pairs);
  EXPECT_EQ(j[0]["pair"], 3);
  EXPECT_EQ(j[0]["remote"], "[::1]:80");
  EXPECT_EQ(j[0]["connections_open"], 1);
  EXPECT_EQ(j[0]["bytes"]["to_client"], 5680);

  std::string head = HttpExchange(m_port, "HEAD /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(HeaderOf(head, "Content-Length"), "0");
  EXPECT_EQ(BodyOf(head), "");

  EXPECT_EQ(StatusOf(HttpGet(m_port, "/")), 404);
  EXPECT_EQ(StatusOf(HttpGet(m_port, "/metrics/x")), 404);
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    std::string r = HttpExchange(m_port, std::string(method) + " /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(r), 405) << method << ": " << r;
    EXPECT_EQ(HeaderOf(r, "Allow"), "GET, HEAD");
  }
  EXPECT_EQ(StatusOf(HttpExchange(m_port, "HELLO\r\n")), 400);
  EXPECT_EQ(StatusOf(HttpExchange(m_port, "GET /metrics HTTP/2.0\r\n\r\n")), 505);
}

TEST_F(StatusEndpoint, AnOversizedRequestGets431WithoutBeingReadWhole) {
  ASSERT_TRUE(Start(Small()));
  // Far more than the endpoint reads: it answers after its limit.
  std::string huge = "GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(48 * 1024, 'a');
  net::UniqueSocket s = ConnectTo(m_port);
  ASSERT_TRUE(s.Valid());
  ASSERT_TRUE(SendAll(s.Get(), huge));
  std::string answer;
  ASSERT_TRUE(WaitPeerClosed(s.Get(), Ms(5000), &answer)) << "the end of the refusal";
  EXPECT_EQ(StatusOf(answer), 431) << answer;
  // A blank line alone makes no request either.
  EXPECT_EQ(StatusOf(HttpExchange(m_port, std::string(2048, '\n'))), 431);
}

TEST_F(StatusEndpoint, ASlowRequestGets408AtItsDeadlineHoweverItTrickles) {
  ASSERT_TRUE(Start(Small()));
  net::UniqueSocket slow = ConnectTo(m_port);
  ASSERT_TRUE(slow.Valid());
  ASSERT_TRUE(SendAll(slow.Get(), "GET /metr"));
  // A byte now and then does not buy more time: at most 200 bytes, 20 ms
  // apart, while waiting for the refusal.
  std::string answer;
  const Deadline deadline(Ms(10000));
  bool refused = false;
  for (int i = 0; i < 200 && !refused && !deadline.Passed(); ++i) {
    if (WaitReadable(slow.Get(), Ms(20))) {
      refused = WaitPeerClosed(slow.Get(), Ms(5000), &answer);
      break;
    }
    SendAll(slow.Get(), "i");
  }
  ASSERT_TRUE(refused) << "the refusal of a request still arriving";
  EXPECT_EQ(StatusOf(answer), 408) << answer;
  // Meanwhile and after, the endpoint answers others.
  EXPECT_EQ(StatusOf(HttpGet(m_port, "/metrics")), 200);
}

TEST_F(StatusEndpoint, ConnectionsOverTheLimitGet503AtOnceAndSlotsComeBack) {
  ASSERT_TRUE(Start(Small()));
  std::vector<net::UniqueSocket> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(ConnectTo(m_port));
    ASSERT_TRUE(idle.back().Valid());
  }
  // The slots are taken once the endpoint has accepted both; a third is
  // refused long before the idle ones time out.
  std::string busy;
  ASSERT_TRUE(WaitFor(
      [&] {
        busy = HttpGet(m_port, "/metrics");
        return StatusOf(busy) == 503;
      },
      Ms(3000), "a refusal once both slots are held"));
  EXPECT_EQ(BodyOf(busy).find("503"), 0u) << busy;
  for (auto& s : idle)
    EXPECT_TRUE(StaysQuiet(s.Get(), Ms(0))) << "an idle connection was answered too soon";
  // Idle clients that leave give their slots back at once.
  idle.clear();
  EXPECT_TRUE(WaitFor([&] { return StatusOf(HttpGet(m_port, "/metrics")) == 200; }, Ms(3000),
                      "an answer after the idle clients left"));
}

TEST_F(StatusEndpoint, AClientThatNeverClosesIsCutOffAfterItsAnswer) {
  StatusLimits limits = Small();
  limits.connections = 1;
  ASSERT_TRUE(Start(limits));
  net::UniqueSocket lingering = ConnectTo(m_port);
  ASSERT_TRUE(lingering.Valid());
  ASSERT_TRUE(SendAll(lingering.Get(), "GET /pairs HTTP/1.1\r\n\r\n"));
  // It reads its answer and the end of it, but neither closes nor stops
  // sending; the endpoint ends the connection within its answer time.
  std::string answer;
  ASSERT_TRUE(WaitPeerClosed(lingering.Get(), Ms(5000), &answer)) << "the answer's end";
  EXPECT_EQ(StatusOf(answer), 200);
  // Once cut off, a send meets the reset: at most 250 sends, 20 ms apart.
  bool cut = false;
  for (int i = 0; i < 250 && !cut; ++i) {
    cut = !SendAll(lingering.Get(), "more");
    if (!cut)
      std::this_thread::sleep_for(Ms(20));
  }
  EXPECT_TRUE(cut) << "the endpoint still held a client 5 s after its answer";
  EXPECT_TRUE(WaitFor([&] { return StatusOf(HttpGet(m_port, "/metrics")) == 200; }, Ms(3000),
                      "the one slot back after the lingering client was cut"));
}

}  // namespace
}  // namespace vx::test
