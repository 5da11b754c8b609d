// vexhold-serve --status as operators run it: the real binary, real
// traffic on loopback, figures checked against what the test itself sent,
// reloads, and requests meant to hurt it while the relays carry traffic.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/serve/client.h"
#include "tests/serve/http_exchange.h"
#include "tests/serve/many_connections.h"
#include "tests/serve/serve_process.h"
#include "tests/serve/setting_text.h"
#include "tests/support/sockets.h"

namespace vx::test {
namespace {

// Milliseconds Start allows for the process to log the line that reports its loaded pairs.
constexpr int kStartMs = 10000;

// The label set of a pair's samples, with one more label when given.
std::string Series(const char* name, int section, std::uint16_t local, const std::string& remote,
                   const std::string& extra = "") {
  std::string s = std::string(name) + "{pair=\"" + std::to_string(section) + "\",local=\"" +
                  std::to_string(local) + "\",remote=\"" + remote + "\"";
  if (!extra.empty())
    s += "," + extra;
  return s + "}";
}

std::string Remote(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Runs the real binary with a status endpoint on its own free port and reads its figures over
// HTTP; each test calls Start once, then may rewrite setting.ini and call Reload.
class ServeStatus : public ::testing::Test {
 protected:
  // Writes setting.ini before launching, so the first read already sees the pairs; options in more
  // come after the fixed --dir, --quiet and --status arguments. A failed ASSERT here only returns
  // from Start, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test.
  void Start(const std::vector<Section>& pairs, std::vector<std::string> more = {}) {
    SaveReplacing(m_dir.Path() / "setting.ini", IniText(pairs));
    std::vector<std::string> args{"--dir", m_dir.Path().string(), "--quiet", "--status",
                                  std::to_string(m_statusPort)};
    args.insert(args.end(), more.begin(), more.end());
    m_serve = std::make_unique<ServeProcess>(args, m_dir.Path());
    // On timeout the process's stderr goes into the failure message.
    ASSERT_TRUE(m_serve->WaitForLog("个映射 (文件中有", kStartMs)) << m_serve->Stderr();
  }
  // One scrape of /metrics, returning only the response body.
  std::string Metrics() { return BodyOf(HttpGet(m_statusPort, "/metrics")); }
  // Waits until the sample shows `value`; the figures follow the traffic a
  // moment later than the client sees it.
  ::testing::AssertionResult WaitSample(const std::string& series, double value) {
    // Starts at -1, which the failure message shows if no scrape got that far; SampleValue also
    // yields -1 for a series that is absent, as the restarted-pair check below expects.
    double last = -1;
    // Scrapes repeatedly for up to 5000 ms and compares exactly, so a counter that overshoots
    // value never passes.
    auto shown = WaitFor(
        [&] {
          last = SampleValue(Metrics(), series);
          return last == value;
        },
        Ms(5000), series + " to read " + std::to_string(value));
    // A timed-out wait names the last value read and appends the process's stderr.
    if (!shown)
      return shown << " (last " << last << ")\n" << m_serve->Stderr();
    return shown;
  }
  ::testing::AssertionResult Reload(int reloadsAfter) {
    m_serve->Signal(SIGHUP);
    return WaitSample("vexhold_reloads_total", reloadsAfter);
  }

  TempDir m_dir;
  // Chosen when the fixture is constructed, before Start passes it to --status.
  std::uint16_t m_statusPort = FreePort();
  std::unique_ptr<ServeProcess> m_serve;
};

// Known traffic on three pairs: relayed, over the limit, and to a remote
// that refuses. Returns the metrics once every connection has closed.
class ServeStatusTraffic : public ServeStatus {
 protected:
  // m_relayed reaches the echo backend and m_failing points at m_dead; with --max-connections 2
  // the process takes two connections at a time, which is what lets the third client be refused.
  void SetUp() override {
    m_relayed = FreePort();
    m_failing = FreePort();
    m_dead = FreePort();  // nothing listens there
    ASSERT_NO_FATAL_FAILURE(Start({To(m_relayed, m_backend.Port()), To(m_failing, m_dead)},
                                  {"--max-connections", "2"}));
    // Two held, a third over the limit, then three more after they leave.
    std::vector<std::unique_ptr<Client>> held;
    // Each held client echoes 100 bytes, so 200 bytes have moved each way while both allowed
    // connections stay open for the third attempt.
    for (int i = 0; i < 2; ++i) {
      held.push_back(std::make_unique<Client>());
      ASSERT_TRUE(held.back()->Connect(m_relayed));
      ASSERT_TRUE(held.back()->Echo(std::string(100, 'h')));
    }
    Client over;
    ASSERT_TRUE(over.Connect(m_relayed));
    // The refused client counts as over_limit, not as accepted: the test below expects 5 accepted
    // (2 held plus 3 later) and 1 refused.
    ASSERT_TRUE(over.SeesClose(3000)) << "the client over the limit was not closed";
    // Closing the held clients and waiting for connections_open to read 0 frees both slots, so
    // none of the next three is refused.
    held.clear();
    ASSERT_TRUE(
        WaitSample(Series("vexhold_connections_open", 1, m_relayed, Remote(m_backend.Port())), 0));
    // Each client closes at the end of its iteration, so only one is open at a time; 1000 bytes
    // each makes 3 × 1000 + 200 = 3200 bytes per direction.
    for (int i = 0; i < 3; ++i) {
      Client c;
      ASSERT_TRUE(c.Connect(m_relayed));
      ASSERT_TRUE(c.Echo(std::string(1000, 'a' + i)));
    }
    // The relay may reset such a client before its connect call returns,
    // which then reports the reset: the relay took it all the same.
    for (int i = 0; i < 4; ++i) {
      // Four connections to the pair whose remote refuses: each is accepted and then refused as
      // remote_failed, giving the 4 and 4 the test expects, with no bytes moved.
      net::UniqueSocket c(net::CreateStreamSocket());
      ASSERT_TRUE(c.Valid());
      if (net::Connect(c.Get(), net::SocketAddress{Loopback(), m_failing}) == 0) {
        ASSERT_TRUE(WaitPeerClosed(c.Get())) << "a client of the refusing remote was not closed";
      } else {
        ASSERT_EQ(net::LastSocketError(), net::kErrConnReset) << "connect " << i;
      }
    }
    // Both pairs must show no open connection before the snapshot, so no count is still moving
    // when the tests read m_metrics.
    ASSERT_TRUE(
        WaitSample(Series("vexhold_connections_open", 1, m_relayed, Remote(m_backend.Port())), 0));
    ASSERT_TRUE(WaitSample(Series("vexhold_connections_open", 2, m_failing, Remote(m_dead)), 0));
    // One snapshot serves every metrics check in the test bodies.
    m_metrics = Metrics();
  }

  EchoBackend m_backend;
  std::uint16_t m_relayed = 0, m_failing = 0, m_dead = 0;
  std::string m_metrics;
};

TEST_F(ServeStatusTraffic, TheFiguresAreTheConnectionsAndBytesTheTestMade) {
  const std::string relayed = Remote(m_backend.Port());
  // Looks up one series of m_metrics by its labels; a missing series reads -1 and fails the
  // comparison.
  auto value = [&](const char* name, int section, std::uint16_t local, const std::string& remote,
                   const std::string& extra = "") {
    return SampleValue(m_metrics, Series(name, section, local, remote, extra));
  };
  EXPECT_EQ(value("vexhold_connections_accepted_total", 1, m_relayed, relayed), 5) << m_metrics;
  // 3200 = 2 × 100 from the held clients plus 3 × 1000 from the later ones; an echo sends as many
  // bytes back, so to_client matches.
  EXPECT_EQ(value("vexhold_bytes_total", 1, m_relayed, relayed, "direction=\"to_remote\""), 3200);
  EXPECT_EQ(value("vexhold_bytes_total", 1, m_relayed, relayed, "direction=\"to_client\""), 3200);
  EXPECT_EQ(
      value("vexhold_connections_refused_total", 1, m_relayed, relayed, "reason=\"over_limit\""),
      1);
  EXPECT_EQ(
      value("vexhold_connections_refused_total", 1, m_relayed, relayed, "reason=\"remote_failed\""),
      0);
  const std::string dead = Remote(m_dead);
  // The pair still accepts each of the four clients before its connect to m_dead fails.
  EXPECT_EQ(value("vexhold_connections_accepted_total", 2, m_failing, dead), 4);
  EXPECT_EQ(
      value("vexhold_connections_refused_total", 2, m_failing, dead, "reason=\"remote_failed\""),
      4);
  EXPECT_EQ(
      value("vexhold_connections_refused_total", 2, m_failing, dead, "reason=\"not_allowed\""), 0);
  EXPECT_EQ(value("vexhold_bytes_total", 2, m_failing, dead, "direction=\"to_remote\""), 0);
  EXPECT_EQ(SampleValue(m_metrics, "vexhold_pairs_running"), 2);
  EXPECT_EQ(SampleValue(m_metrics, "vexhold_reloads_total"), 0);
  // VEXHOLD_VERSION is pasted into the string literal at compile time, so the label must carry the
  // version this test was built with.
  EXPECT_EQ(SampleValue(m_metrics, "vexhold_build_info{version=\"" VEXHOLD_VERSION "\"}"), 1);
  // Only a lower bound, which zero or a small count would not pass.
  EXPECT_GT(SampleValue(m_metrics, "vexhold_start_time_seconds"), 1.7e9);

  // /pairs says the same, with each pair's settings.
  nlohmann::json pairs = nlohmann::json::parse(BodyOf(HttpGet(m_statusPort, "/pairs")));
  // /pairs is a JSON array in section order, the relayed pair first, with the same counters as
  // /metrics beside each pair's local port and remote.
  ASSERT_EQ(pairs.size(), 2u) << pairs.dump();
  EXPECT_EQ(pairs[0]["pair"], 1);
  EXPECT_EQ(pairs[0]["local_port"], m_relayed);
  EXPECT_EQ(pairs[0]["remote_host"], "127.0.0.1");
  EXPECT_EQ(pairs[0]["remote_port"], m_backend.Port());
  EXPECT_EQ(pairs[0]["connections_accepted"], 5);
  EXPECT_EQ(pairs[0]["connections_refused"]["over_limit"], 1);
  EXPECT_EQ(pairs[0]["bytes"]["to_remote"], 3200);
  EXPECT_EQ(pairs[0]["bytes"]["to_client"], 3200);
  EXPECT_EQ(pairs[1]["connections_refused"]["remote_failed"], 4);
}

TEST_F(ServeStatusTraffic, PromtoolAcceptsTheMetricsWithoutAComplaint) {
  // Skipped, not failed, where promtool is absent; popen then runs the check through the shell
  // with the metrics file on its standard input, and 2>&1 brings its complaints into said.
  if (std::system("promtool --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  const auto file = m_dir.Path() / "metrics.txt";
  WriteBytes(file, m_metrics);
  const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr)
    said += buf;
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << said << "\n" << m_metrics;
  // Exit status 0 alone is not enough: any line promtool prints, a warning included, fails the
  // test.
  EXPECT_EQ(said, "") << m_metrics;
}

// Counters are kept by local port across a reload: the restarted pair and the pair that moved
// section both report 500 + 300 = 800 bytes and 2 connections under their new labels.
TEST_F(ServeStatus, CountersGoOnAcrossReloadsOfPairsWhosePortStays) {
  EchoBackend first, second;
  const std::uint16_t kept = FreePort(), changed = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start({To(kept, first.Port()), To(changed, first.Port())}));
  for (std::uint16_t port : {kept, changed}) {
    Client c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(c.Echo(std::string(500, 'x')));
  }
  // Waiting for the second pair's 500 bytes makes sure the first round is counted before the file
  // changes.
  ASSERT_TRUE(WaitSample(
      Series("vexhold_bytes_total", 2, changed, Remote(first.Port()), "direction=\"to_client\""),
      500));
  // The unchanged pair moves to section 2; the other keeps its port but
  // gets another remote, so it restarts.
  SaveReplacing(m_dir.Path() / "setting.ini",
                IniText({To(changed, second.Port()), To(kept, first.Port())}));
  // The first reload, so reloads_total must reach 1.
  ASSERT_TRUE(Reload(1));
  for (std::uint16_t port : {kept, changed}) {
    Client c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(c.Echo(std::string(300, 'y')));
  }
  // 800 = 500 from before the reload + 300 after it, now under section 1 and the second remote.
  ASSERT_TRUE(WaitSample(
      Series("vexhold_bytes_total", 1, changed, Remote(second.Port()), "direction=\"to_client\""),
      800));
  ASSERT_TRUE(WaitSample(
      Series("vexhold_bytes_total", 2, kept, Remote(first.Port()), "direction=\"to_client\""),
      800));
  std::string m = Metrics();
  EXPECT_EQ(SampleValue(
                m, Series("vexhold_connections_accepted_total", 1, changed, Remote(second.Port()))),
            2);
  EXPECT_EQ(
      SampleValue(m, Series("vexhold_connections_accepted_total", 2, kept, Remote(first.Port()))),
      2);
  EXPECT_EQ(SampleValue(m, "vexhold_reload_failures_total"), 0);
  // The restarted pair's old labels are gone: only running pairs are shown.
  EXPECT_EQ(SampleValue(m, Series("vexhold_connections_open", 2, changed, Remote(first.Port()))),
            -1)
      << m;

  // A file that cannot be used keeps what runs, and counts as a failure.
  SaveReplacing(m_dir.Path() / "setting.ini", "[Num]\r\nNumber=-1\r\n");
  ASSERT_TRUE(Reload(2));
  EXPECT_TRUE(WaitSample("vexhold_reload_failures_total", 1));
  EXPECT_EQ(SampleValue(Metrics(), "vexhold_pairs_running"), 2);
  // So does a new pair whose port another program holds.
  const std::uint16_t taken = FreePort();
  // PortHolder keeps taken bound so the third pair cannot listen there; the whole reload then
  // fails, the two running pairs stay and no third starts.
  PortHolder holder(taken);
  ASSERT_TRUE(holder.Holding());
  SaveReplacing(
      m_dir.Path() / "setting.ini",
      IniText({To(changed, second.Port()), To(kept, first.Port()), To(taken, first.Port())}));
  ASSERT_TRUE(Reload(3));
  EXPECT_TRUE(WaitSample("vexhold_reload_failures_total", 2));
  EXPECT_EQ(SampleValue(Metrics(), "vexhold_pairs_running"), 2);
}

TEST_F(ServeStatus, BadRequestsAreRefusedClearlyWhileTheRelaysCarryTraffic) {
  // The test process itself opens over a thousand sockets below, so its file limit is raised
  // first.
  RaiseOwnFileLimit();
  EchoBackend backend;
  const std::uint16_t relayed = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start({To(relayed, backend.Port())}));
  Client relay;
  ASSERT_TRUE(relay.Connect(relayed));
  int echoes = 0;
  // Five calls of 20 echoes make the 100 checked at the end; a failed echo is not counted, so any
  // stall of the relay shows in echoes.
  auto traffic = [&] {
    for (int i = 0; i < 20; ++i)
      echoes += relay.Echo(std::string(64, 'r' + i % 4)) ? 1 : 0;
  };

  // A request that never ends holds a slot until its deadline.
  net::UniqueSocket slow = ConnectTo(m_statusPort);
  ASSERT_TRUE(slow.Valid());
  // No blank line ends this request, so the endpoint waits on it until its deadline and then
  // answers 408, checked near the end.
  ASSERT_TRUE(SendAll(slow.Get(), "GET /metrics HTTP/1.1\r\nHost: 127"));
  traffic();
  std::string large = HttpExchange(m_statusPort, "GET /metrics HTTP/1.1\r\nX-Filler: " +
                                                     std::string(64 * 1024, 'f') + "\r\n\r\n");
  // A 64 KiB header line is refused with 431.
  EXPECT_EQ(StatusOf(large), 431) << large;
  EXPECT_EQ(StatusOf(HttpExchange(m_statusPort, "POST /metrics HTTP/1.1\r\n\r\n")), 405);
  traffic();

  // 1000 idle connections: the free slots hold some until their deadline
  // (408), the rest are told 503 at once.
  std::vector<net::UniqueSocket> idle;
  // Opened without sending anything; each must end with an answer, 503 for those beyond the free
  // slots and 408 for those held until the deadline.
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(ConnectTo(m_statusPort));
    ASSERT_TRUE(idle.back().Valid()) << "connection " << i;
  }
  traffic();
  int busy = 0, timedOutIdle = 0;
  // One deadline for all thousand waits: Left() shrinks as earlier sockets are waited on, so 15 s
  // bounds the whole loop, not each socket.
  const Deadline allAnswered(Ms(15000));
  for (auto& s : idle) {
    std::string answer;
    ASSERT_TRUE(WaitPeerClosed(s.Get(), allAnswered.Left(), &answer))
        << "an answer to each of 1000 idle connections within " << allAnswered.Budget().count()
        << " ms";
    busy += StatusOf(answer) == 503 ? 1 : 0;
    timedOutIdle += StatusOf(answer) == 408 ? 1 : 0;
  }
  // At most 15 may be held to their deadline; the slow request from above holds a slot throughout.
  EXPECT_LE(timedOutIdle, 15) << "more connections held than the endpoint has slots";
  EXPECT_EQ(busy + timedOutIdle, 1000) << "a connection got neither 503 nor 408";
  traffic();

  std::string timedOut;
  EXPECT_TRUE(WaitPeerClosed(slow.Get(), Ms(15000), &timedOut)) << "the slow request's refusal";
  EXPECT_EQ(StatusOf(timedOut), 408) << timedOut;
  // Closing the idle sockets frees the endpoint; scrapes are retried for up to 5 s until one gets
  // 200.
  idle.clear();
  EXPECT_TRUE(WaitFor([&] { return StatusOf(HttpGet(m_statusPort, "/metrics")) == 200; }, Ms(5000),
                      "a scrape answered after the flood left"));
  traffic();
  EXPECT_EQ(echoes, 100) << "the relay missed echoes while the endpoint was under attack";
}

// The status port is bound before any pair starts: a held port makes the process exit with code 4,
// its message names the address, and no line for starting section 1 appears.
TEST(ServeStatusStart, AStatusAddressInUseEndsTheStartWithItsOwnExitCode) {
  TempDir dir;
  const std::uint16_t taken = FreePort();
  PortHolder holder(taken);
  ASSERT_TRUE(holder.Holding());
  // The pair's ports are free, so the failure can only come from --status.
  SaveReplacing(dir.Path() / "setting.ini", IniText({To(FreePort(), FreePort())}));
  std::string out, err;
  EXPECT_EQ(
      RunToExit({"--dir", dir.Path().string(), "--status", "0.0.0.0:" + std::to_string(taken)},
                dir.Path(), &out, &err),
      4);
  EXPECT_NE(err.find("--status 的地址 0.0.0.0:" + std::to_string(taken) + " 无法监听 (10048)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("启动第 1 节"), std::string::npos) << "pairs started before the refusal";
}

}  // namespace
}  // namespace vx::test
