// Remotes by name, against a DNS server of the test's own in namespaces of the
// test's own (Linux, where the system allows them): a name whose server never
// answers holds up its own pair's clients and nobody else's, a name that does
// not exist fails at once, and neither a time-out nor a stop waits for a
// lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "engine/engine.h"
#include "tests/engine/peer_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/private_dns.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using engine::Engine;
using engine::EngineSettings;
using engine::PairConfig;

constexpr int kNoNamespace = 77;
constexpr int kConnectTimeoutSeconds = 4;

// In the child, where no test runs: each failed check is told on stderr.
struct Checks {
  bool operator()(const ::testing::AssertionResult& result, const std::string& what) {
    if (!result) {
      ++failed;
      std::fprintf(stderr, "FAILED: %s %s\n", what.c_str(), result.message());
    }
    return result;
  }
  int failed = 0;
};

::testing::AssertionResult Echoes(PeerSocket& c, std::uint16_t port, const std::string& text) {
  std::string back;
  if (!c.Connect(Local4(port)))
    return ::testing::AssertionFailure() << "no connection to port " << port;
  if (!c.Send(text) || !c.Receive(text.size(), &back))
    return ::testing::AssertionFailure() << "no echo through port " << port;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Ends(PeerSocket& c) {
  // Within the connect time-out and then some.
  if (c.ReadToEnd(nullptr, Ms(kConnectTimeoutSeconds * 1000 + 5000)) == PeerEnd::kOpen)
    return ::testing::AssertionFailure() << "the connection is still open";
  return ::testing::AssertionSuccess();
}

int NamesApartMain(const std::vector<std::string>& args) {
  if (args.empty() || !SeePrivateDns(args[0], "127.0.0.1 localhost\n127.0.0.1 listed.test\n"))
    return kNoNamespace;
  LoopbackDnsServer dns(
      {{"quick.test", "127.0.0.1"}, {"slow.test", "127.0.0.1"}, {"stuck.test", "127.0.0.1"}},
      {"slow.test", "stuck.test"});
  if (!dns.Listening())
    return 2;
  ScriptedBackend echo(ScriptedBackend::kEcho);
  RecordingEvents events;
  EngineSettings settings;
  settings.connectTimeoutSeconds = kConnectTimeoutSeconds;
  auto engine = std::make_unique<Engine>(settings, events);
  auto pair = [&](const std::string& name) -> std::uint16_t {
    PairConfig config;
    config.localPort = FreePort();
    config.remoteHost = name;
    config.remotePort = echo.Port();
    return engine->AddPair(config) == 0 ? 0 : config.localPort;
  };
  const std::uint16_t slow = pair("slow.test"), quick = pair("quick.test"),
                      listed = pair("listed.test"), gone = pair("gone.test"),
                      stuck = pair("stuck.test");
  if (slow == 0 || quick == 0 || listed == 0 || gone == 0 || stuck == 0)
    return 2;
  Checks check;

  // A crowd of clients waits for the slow name.
  constexpr int kWaiting = 8;
  std::vector<std::unique_ptr<PeerSocket>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<PeerSocket>());
    check(waiting.back()->Connect(Local4(slow)) ? ::testing::AssertionSuccess()
                                                : ::testing::AssertionFailure(),
          "a client of the slow name connects");
  }
  check(WaitFor([&] { return dns.Queries("slow.test") > 0; }, Ms(5000),
                "the slow name's first query"),
        "slow name asked");

  // Meanwhile every other name is answered as if it were not there: from
  // the server, from the hosts file, and a name that does not exist fails
  // at once, as such, not by the connect time-out.
  PeerSocket toQuick, toListed, toGone;
  check(Echoes(toQuick, quick, "quick"), "a name the server answers");
  check(Echoes(toListed, listed, "listed"), "a name of the hosts file");
  // The relay's reset may come before the connect's own check sees it done.
  check(toGone.Connect(Local4(gone)) ? Ends(toGone)
        : toGone.ConnectError() == asio::error::connection_reset
            ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << toGone.ConnectError().message(),
        "a name that does not exist ends its client");
  const std::string goneText = std::to_string(gone);
  check(events.WaitCount("unresolved " + goneText + " gone.test 11001", 1),
        "a name that does not exist is told as such");
  check(events.Count("relay 端口:" + goneText + " 连接服务器失败") == 0
            ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << ::testing::PrintToString(events.Lines()),
        "a name that does not exist waits for no time-out");
  // Two lookups in flight at most, each an IPv4 and an IPv6 query.
  const int asked = dns.Queries("slow.test");
  check(asked <= 4 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << asked,
        "the crowd's queries for the slow name");

  // The crowd times out alone; the answers that come after it find nobody
  // waiting, and the next client is served.
  for (auto& c : waiting)
    check(Ends(*c), "a client of the slow name ends at the time-out");
  dns.Release("slow.test");
  PeerSocket later;
  check(Echoes(later, slow, "later"), "the slow name once answered");

  // A stop never waits for a lookup in flight.
  PeerSocket toStuck;
  check(toStuck.Connect(Local4(stuck)) ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure(),
        "a client of the stuck name connects");
  check(WaitFor([&] { return dns.Queries("stuck.test") > 0; }, Ms(5000),
                "the stuck name's first query"),
        "stuck name asked");
  engine->BeginStop();
  check(engine->WaitStopped(3000) ? ::testing::AssertionSuccess()
                                  : ::testing::AssertionFailure() << "still running",
        "the stop with a lookup in flight");
  dns.Release("stuck.test");  // so that the old resolver's thread can end
  engine.reset();
  return check.failed == 0 ? 0 : 1;
}

const bool g_child = RunIfChild("names-apart", &NamesApartMain);

TEST(EngineNames, ASlowNameHoldsUpOnlyItsOwnPairAndANameThatDoesNotExistFailsAtOnce) {
  TempDir dir;
  ChildProcess child("names-apart", {dir.Path().string()});
  ASSERT_TRUE(child.Running());
  const int code = child.Wait(Ms(90000));
  if (code == kNoNamespace)
    GTEST_SKIP() << "no namespaces of the test's own here (making them needs the privilege)";
  EXPECT_EQ(code, 0) << "2: no set-up, 1: the failed checks are on stderr, -1: it did not end";
}

}  // namespace
}  // namespace vx::test
