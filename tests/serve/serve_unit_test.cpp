// The parts of vexhold-serve that decide without a network: the checks of
// pair values, the reload plan, the command line and the log queue.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <net/if.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "engine/endpoint_text.h"
#include "serve/cli.h"
#include "serve/log/logger.h"
#include "serve/pair_config.h"
#include "serve/reload_plan.h"
#include "serve/text/messages.h"
#include "store/mapping_store.h"
#include "tests/support/temp_dir.h"

namespace vx {
namespace {

// Exactly four fields of decimal digits, each 0 to 255, with no leading zero except a lone 0, and
// no sign, hex prefix, empty field or surrounding space.
TEST(ServePairValues, DottedIPv4IsFourPlainDecimalNumbersUpTo255) {
  for (const char* ok : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.1.20", "10.0.0.5"}) {
    EXPECT_TRUE(engine::IsDottedIPv4(ok)) << ok;
  }
  // inet_addr would take several of these, meaning something else.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "010.0.0.1", "0x7f.0.0.1",
                          "1..2.3", "1.2.3.", ".1.2.3", "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4",
                          "1000.1.1.1", "localhost", "1.2.3.4x", "127.1"}) {
    EXPECT_FALSE(engine::IsDottedIPv4(bad)) << bad;
  }
}

TEST(ServePairValues, RemoteIsAnAddressOfEitherFamilyOrAHostName) {
  ServePair pair;
  std::string problem;
  for (const char* ok : {"127.0.0.1", "::1", "fe80::1", "2001:db8::8:800:200c:417a", "localhost",
                         "db-1.internal.example", "a", "x1.y2"}) {
    // ValidatePair takes the section, the local port text, the remote host and the remote port
    // text; on success remoteHost is kept exactly as written, on failure problem holds the reason.
    EXPECT_TRUE(ValidatePair(1, "80", ok, "80", &pair, &problem)) << ok << ": " << problem;
    EXPECT_EQ(pair.remoteHost, ok);
  }
  // Digits and dots alone must be a dotted IPv4 address: the resolver would
  // take "127.1" or "010.0.0.1" as other addresses.
  for (const char* numeric : {"127.1", "010.0.0.1", "1.2.3", "300.1.1.1", "1.2.3.4.5"}) {
    // Each of these is only digits and dots yet no dotted quad, so the message says it is not a
    // dotted-decimal IPv4 address instead of treating it as a name.
    EXPECT_FALSE(ValidatePair(4, "80", numeric, "80", &pair, &problem)) << numeric;
    EXPECT_NE(problem.find("不是点分十进制的 IPv4 地址"), std::string::npos) << problem;
  }
  // Forms the system's address parser reads as numbers are no names either.
  for (const char* bad :
       {"", "0x7f.0.0.1", "0x7f000001", "0X7F000001", "0x", "017700000001", "1.0x7f", "db.0x1f",
        "-a.com", "a-.com", "a..b", "a.b.", "a_b.com", "::g", "host name", "[::1]", "1.2.3.4:80"}) {
    EXPECT_FALSE(ValidatePair(5, "80", bad, "80", &pair, &problem)) << bad;
  }
  // Names that only look numeric pass: 0xg has a non-hex letter, 1-2 a hyphen, and 3com and
  // 0x7f.example end in letters.
  for (const char* name : {"0x7f.example", "0xg", "1-2", "3com"}) {
    EXPECT_TRUE(ValidatePair(1, "80", name, "80", &pair, &problem)) << name << ": " << problem;
  }
  // A first label of 64 characters is one over the 63 a DNS label may have; the message lists the
  // three forms that are accepted.
  EXPECT_FALSE(ValidatePair(5, "80", std::string(64, 'a') + ".com", "80", &pair, &problem));
  EXPECT_NE(problem.find("不是 IPv4 地址、IPv6 地址或主机名"), std::string::npos) << problem;
}

// The parser would take any scope text after "%" (as a number, or as
// nothing on an address that is not link-local).
TEST(ServePairValues, AnIPv6ScopeMustNameAnInterfaceThisMachineHas) {
  ServePair pair;
  std::string problem;
  // Unknown names, an empty scope, an index of 0, indexes no interface has or that overflow, and a
  // second % are refused by both ValidatePair and ParseLiteralAddress.
  for (const char* bad : {"::1%garbage", "fe80::1%no-such-if0", "fe80::1%", "fe80::1%4000000000",
                          "fe80::1%0", "fe80::1%99999999999999999999", "::1%lo%lo"}) {
    EXPECT_FALSE(ValidatePair(1, "80", bad, "80", &pair, &problem)) << bad;
    EXPECT_FALSE(engine::ParseLiteralAddress(bad)) << bad;
  }
#ifndef _WIN32
  // if_nameindex lists this machine's interfaces; the first one's name and index are copied out
  // before if_freenameindex releases the list.
  struct if_nameindex* all = ::if_nameindex();
  ASSERT_NE(all, nullptr);
  ASSERT_NE(all[0].if_name, nullptr) << "no interface at all";
  const std::string name = all[0].if_name;
  const unsigned indexValue = all[0].if_index;
  const std::string index = std::to_string(indexValue);
  ::if_freenameindex(all);
  // A real interface is accepted by name or by index, and also on ::1, which is not link-local.
  for (const std::string& ok : {"fe80::1%" + name, "fe80::1%" + index, "::1%" + name}) {
    EXPECT_TRUE(ValidatePair(1, "80", ok, "80", &pair, &problem)) << ok << ": " << problem;
    EXPECT_TRUE(engine::ParseLiteralAddress(ok)) << ok;
  }
  // The name is turned into that interface's index as the address's scope id.
  EXPECT_EQ(engine::ParseLiteralAddress("fe80::1%" + name)->to_v6().scope_id(), indexValue);
#endif
}

TEST(ServeLogText, ValuesAreCutAndControlBytesEscaped) {
  // Printable keeps ordinary text, UTF-8 and backslashes as they are and writes each C0 control
  // and DEL as \xHH in upper case.
  EXPECT_EQ(msg::Printable("plain 中文 C:\\dir"), "plain 中文 C:\\dir");
  EXPECT_EQ(msg::Printable("a\x1b[31mb\x07\r\n\x7f"), "a\\x1B[31mb\\x07\\x0D\\x0A\\x7F");
  // C1 controls written as UTF-8, broken and overlong sequences: escaped.
  EXPECT_EQ(msg::Printable("\xc2\x9b"
                           "2J"),
            "\\xC2\\x9B2J");
  EXPECT_EQ(msg::Printable("\xe4\xb8"), "\\xE4\\xB8");
  EXPECT_EQ(msg::Printable("\xc0\xaf"), "\\xC0\\xAF");
  // 10 << 20 is 10485760 bytes; only the first 64 are kept, followed by the full length.
  std::string huge(10 << 20, 'x');
  std::string cut = msg::Printable(huge);
  EXPECT_EQ(cut, std::string(64, 'x') + "...(共 10485760 字节)");
  // Exactly 64 bytes is still kept whole: the cut starts above that.
  EXPECT_EQ(msg::Printable(std::string(64, 'y')), std::string(64, 'y'));
}

TEST(ServePairValues, PortTextIsDigitsWithValue1To65535) {
  // Digits only, leading zeros allowed, value 1 to 65535; every other text gives 0, which is no
  // valid port, so 0 and 000 fall in with the errors.
  EXPECT_EQ(ParsePortText("1"), 1);
  EXPECT_EQ(ParsePortText("65535"), 65535);
  EXPECT_EQ(ParsePortText("080"), 80);
  EXPECT_EQ(ParsePortText("0000000080"), 80);
  for (const char* bad : {"", "0", "000", "65536", "70000", "99999999999999999999", "-1", "+80",
                          "80x", "8 0", "abc"}) {
    EXPECT_EQ(ParsePortText(bad), 0) << bad;
  }
}

class ServeConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the run's random seed and the test's name, and anything left there
    // from before is removed, so each test starts from an empty directory.
    m_dir =
        std::filesystem::temp_directory_path() /
        ("vexhold-serve-unit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  void Write(const std::string& text) {
    // Written in binary so \n is stored as is on every platform; the temporary stream closes at
    // the end of the statement, before the test reads the file.
    std::ofstream(m_dir / "setting.ini", std::ios::binary) << text;
  }
  std::filesystem::path m_dir;
};

TEST_F(ServeConfigFile, ReadsEveryGoodPairAndNamesEachBadOne) {
  // Section 2 lacks Cport, section 3 lacks IP and section 4 reuses 8080, while section 5's 0443
  // reads as 443: three pairs, two problems in section order, and the file still usable.
  Write(
      "[Num]\nNumber=5\n"
      "[1]\nCport=8080\nIP=192.168.1.20\nSport=80\n"
      "[2]\nIP=10.0.0.5\nSport=3389\n"
      "[3]\nCport=3390\nSport=22\n"
      "[4]\nCport=8080\nIP=10.0.0.6\nSport=80\n"
      "[5]\nCport=0443\nIP=10.0.0.7\nSport=443\n");
  MappingStore store(m_dir / "setting.ini");
  ServeConfig c = ReadServeConfig(store, true);
  EXPECT_TRUE(c.usable);
  EXPECT_FALSE(c.created);
  ASSERT_EQ(c.pairs.size(), 3u);
  EXPECT_EQ(c.pairs[0].section, 1);
  EXPECT_EQ(c.pairs[0].remoteHost, "192.168.1.20");
  // A missing IP relays to 127.0.0.1, as the GUI's relay start does.
  EXPECT_EQ(c.pairs[1].section, 3);
  EXPECT_EQ(c.pairs[1].remoteHost, "127.0.0.1");
  EXPECT_EQ(c.pairs[2].localPort, 443);
  ASSERT_EQ(c.problems.size(), 2u);
  EXPECT_EQ(c.problems[0], "第 2 节: 本地端口 Cport \"\" 无效 (应为 1 到 65535), 已跳过");
  EXPECT_EQ(c.problems[1], "第 4 节: 本地端口 8080 已由第 1 节使用, 已跳过");
}

TEST_F(ServeConfigFile, CountBeyond127ServesTheFirst127AndSaysSo) {
  // All 130 sections exist and are good, yet only the first 127 are served, with one problem
  // quoting the written count; compare the half-written test, where Number=200 with two sections
  // is unusable.
  std::string text = "[Num]\nNumber=200\n";
  for (int s = 1; s <= 130; ++s) {
    text += "[" + std::to_string(s) + "]\nCport=" + std::to_string(20000 + s) +
            "\nIP=127.0.0.1\nSport=9\n";
  }
  Write(text);
  MappingStore store(m_dir / "setting.ini");
  ServeConfig c = ReadServeConfig(store, true);
  EXPECT_EQ(c.pairs.size(), 127u);
  ASSERT_EQ(c.problems.size(), 1u);
  EXPECT_NE(c.problems[0].find("200"), std::string::npos);
}

TEST_F(ServeConfigFile, OnlyAMissingFileIsCreatedAndOnlyAtStartUp) {
  MappingStore store(m_dir / "setting.ini");
  // On a reload (false) a missing file is unusable and left missing; at start-up (true) it is
  // created with no pairs, so the store then reads a count of 0.
  ServeConfig reload = ReadServeConfig(store, false);
  EXPECT_FALSE(reload.usable);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "setting.ini"));

  ServeConfig start = ReadServeConfig(store, true);
  EXPECT_TRUE(start.usable);
  EXPECT_TRUE(start.created);
  EXPECT_TRUE(start.pairs.empty());
  EXPECT_EQ(store.ReadMappingCount(-1), 0);
}

// Whatever an existing file holds, reading it at start-up or on a reload
// never writes it; a count that is no plain decimal number runs nothing
// (a reload then keeps what runs) and the reason names the value.
TEST_F(ServeConfigFile, AnExistingFileWithoutAUsableCountIsLeftAsItIsAndRunsNothing) {
  const std::string pair = "[1]\nCport=8080\nIP=1.2.3.4\nSport=80\n";
  struct Case {
    std::string text;
    std::string reason;
  };
  // The two large values are 2^32 + 1, which a 32-bit unsigned wrap would read as 1, and 2^31, one
  // past the largest 32-bit int; the non-text case is built with an explicit length of 12 because
  // its literal holds NUL bytes.
  const std::vector<Case> cases = {
      {"[7]\nCport=1\n", "没有 [Num] 节的 Number 值"},
      {"[Num]\nNumber=\n" + pair, "没有 [Num] 节的 Number 值"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\xff\xfe",
                   12),
       "没有 [Num] 节的 Number 值"},
      {"[Num]\nNumber=-1\n" + pair, "Number 值 \"-1\" 无效"},
      {"[Num]\nNumber=abc\n" + pair, "Number 值 \"abc\" 无效 (应为不带符号的十进制数)"},
      {"[Num]\nNumber=0x2\n" + pair, "Number 值 \"0x2\" 无效"},
      {"[Num]\nNumber=two\n" + pair, "Number 值 \"two\" 无效"},
      {"[Num]\nNumber=1x\n" + pair, "Number 值 \"1x\" 无效"},
      {"[Num]\nNumber=+1\n" + pair, "Number 值 \"+1\" 无效"},
      {"[Num]\nNumber=4294967297\n" + pair, "Number 值 \"4294967297\" 无效"},
      {"[Num]\nNumber=2147483648\n" + pair, "Number 值 \"2147483648\" 无效"},
  };
  MappingStore store(m_dir / "setting.ini");
  // Every case is read both at start-up and on a reload, and each read must give one problem
  // containing its reason and no pairs.
  for (const Case& c : cases) {
    Write(c.text);
    for (bool start : {true, false}) {
      ServeConfig config = ReadServeConfig(store, start);
      EXPECT_FALSE(config.usable) << c.text;
      EXPECT_FALSE(config.created) << c.text;
      EXPECT_TRUE(config.pairs.empty()) << c.text;
      ASSERT_EQ(config.problems.size(), 1u) << c.text;
      EXPECT_NE(config.problems[0].find(c.reason), std::string::npos) << config.problems[0];
      // Reading never rewrites an existing file, even one it cannot use.
      EXPECT_EQ(test::ReadBytes(m_dir / "setting.ini"), c.text);
    }
  }
}

TEST_F(ServeConfigFile, ACountNamingASectionTheFileDoesNotHoldIsAHalfWrittenFile) {
  MappingStore store(m_dir / "setting.ini");
  const std::string two =
      "[1]\nCport=8080\nIP=1.2.3.4\nSport=80\n"
      "[2]\nCport=8081\nIP=1.2.3.4\nSport=81\n";
  // A count above the sections present, or a last section that is only a header, makes the whole
  // file unusable with no pairs at all rather than a shorter list.
  for (const std::string& text : {"[Num]\nNumber=3\n" + two, "[Num]\nNumber=3\n" + two + "[3]\n",
                                  "[Num]\nNumber=200\n" + two}) {
    Write(text);
    ServeConfig c = ReadServeConfig(store, false);
    EXPECT_FALSE(c.usable) << text;
    EXPECT_TRUE(c.pairs.empty()) << text;
    ASSERT_EQ(c.problems.size(), 1u) << text;
    EXPECT_NE(c.problems[0].find("但文件中没有第"), std::string::npos) << c.problems[0];
  }
  // Its last section begun: the pair is there, only a bad one.
  Write("[Num]\n Number = 003 \n" + two + "[3]\nCport=8082\n");
  // Spaces around key and value and leading zeros still read as 3; section 3 now has a key, so it
  // counts as written and fails only as a pair, for its missing remote port.
  ServeConfig c = ReadServeConfig(store, false);
  EXPECT_TRUE(c.usable);
  EXPECT_EQ(c.pairs.size(), 2u);
  ASSERT_EQ(c.problems.size(), 1u);
  EXPECT_NE(c.problems[0].find("第 3 节: 远程端口"), std::string::npos) << c.problems[0];
}

TEST_F(ServeConfigFile, ProtoUdpMakesAUdpPairThatMayShareItsPortNumberWithATcpPair) {
  // Proto ignores case and an empty value means tcp. Port 5000 holds one TCP pair (section 1) and
  // one UDP pair (section 2); sections 3 and 4 clash with the pair of their own protocol, and 6
  // and 7 name unknown protocols.
  Write(
      "[Num]\nNumber=7\n"
      "[1]\nCport=5000\nIP=127.0.0.1\nSport=5201\n"
      "[2]\nCport=5000\nIP=127.0.0.1\nSport=5201\nProto=udp\n"
      "[3]\nCport=5000\nIP=127.0.0.2\nSport=53\nProto=UDP\n"
      "[4]\nCport=5000\nIP=127.0.0.3\nSport=80\nProto=tcp\n"
      "[5]\nCport=6000\nIP=127.0.0.1\nSport=80\nProto=\n"
      "[6]\nCport=6001\nIP=127.0.0.1\nSport=80\nProto=sctp\n"
      "[7]\nCport=6002\nIP=127.0.0.1\nSport=80\nProto=udp6\n");
  MappingStore store(m_dir / "setting.ini");
  ServeConfig c = ReadServeConfig(store, true);
  ASSERT_EQ(c.pairs.size(), 3u);
  EXPECT_EQ(c.pairs[0].protocol, engine::Protocol::kTcp);
  EXPECT_EQ(c.pairs[1].section, 2);
  EXPECT_EQ(c.pairs[1].localPort, 5000);
  EXPECT_EQ(c.pairs[1].protocol, engine::Protocol::kUdp);
  EXPECT_EQ(c.pairs[2].section, 5);  // an empty Proto is TCP
  EXPECT_EQ(c.pairs[2].protocol, engine::Protocol::kTcp);
  ASSERT_EQ(c.problems.size(), 4u);
  EXPECT_EQ(c.problems[0], "第 3 节: UDP 本地端口 5000 已由第 2 节使用, 已跳过");
  EXPECT_EQ(c.problems[1], "第 4 节: 本地端口 5000 已由第 1 节使用, 已跳过");
  EXPECT_EQ(c.problems[2],
            "第 6 节: 协议 Proto \"sctp\" 无效 (应为 tcp 或 udp, 不写为 tcp), 已跳过");
  EXPECT_EQ(c.problems[3],
            "第 7 节: 协议 Proto \"udp6\" 无效 (应为 tcp 或 udp, 不写为 tcp), 已跳过");
}

// Builds a ServePair from its values; protocol defaults to TCP.
ServePair P(int section, std::uint16_t local, const char* ip, std::uint16_t remote,
            engine::Protocol protocol = engine::Protocol::kTcp) {
  ServePair p;
  p.section = section;
  p.localPort = local;
  p.remoteHost = ip;
  p.remotePort = remote;
  p.protocol = protocol;
  return p;
}

TEST(ServeReloadPlan, MatchesPairsByValuesNotBySection) {
  // keep holds (running index, wanted index) pairs, stop running indexes and start wanted indexes.
  // Section is ignored: running[1] equals wanted[0] in port, host, remote port and protocol and is
  // kept, while running[0] differs in remote port, so it stops and wanted[1] starts.
  std::vector<ServePair> running = {P(1, 8080, "10.0.0.1", 80), P(2, 9090, "10.0.0.2", 90),
                                    P(3, 7070, "10.0.0.3", 70)};
  // 9090 moved to section 1 unchanged; 8080 changed its remote port; 7070 gone; 6060 new.
  std::vector<ServePair> wanted = {P(1, 9090, "10.0.0.2", 90), P(2, 8080, "10.0.0.1", 81),
                                   P(3, 6060, "10.0.0.4", 60)};
  ReloadPlan plan = PlanReload(running, wanted);
  ASSERT_EQ(plan.keep.size(), 1u);
  EXPECT_EQ(plan.keep[0], std::make_pair(std::size_t{1}, std::size_t{0}));
  EXPECT_EQ(plan.stop, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(plan.start, (std::vector<std::size_t>{1, 2}));
}

TEST(ServeReloadPlan, UnchangedFileKeepsEverythingAndEmptyFileStopsEverything) {
  std::vector<ServePair> running = {P(1, 8080, "10.0.0.1", 80), P(2, 9090, "10.0.0.1", 80)};
  // Planning a list against itself keeps each entry, so an unchanged file restarts nothing; an
  // empty wanted list stops all.
  ReloadPlan same = PlanReload(running, running);
  EXPECT_EQ(same.keep.size(), 2u);
  EXPECT_TRUE(same.stop.empty());
  EXPECT_TRUE(same.start.empty());
  ReloadPlan none = PlanReload(running, {});
  EXPECT_EQ(none.stop, (std::vector<std::size_t>{0, 1}));
  // A changed address on the same local port is a restart.
  ReloadPlan moved = PlanReload(running, {P(1, 8080, "10.0.0.9", 80), P(2, 9090, "10.0.0.1", 80)});
  EXPECT_EQ(moved.stop, (std::vector<std::size_t>{0}));
  EXPECT_EQ(moved.start, (std::vector<std::size_t>{0}));
  // So is the same pair with the other protocol.
  ReloadPlan udp = PlanReload(
      running, {P(1, 8080, "10.0.0.1", 80, engine::Protocol::kUdp), P(2, 9090, "10.0.0.1", 80)});
  EXPECT_EQ(udp.stop, (std::vector<std::size_t>{0}));
  EXPECT_EQ(udp.start, (std::vector<std::size_t>{0}));
}

TEST(ServeCommandLineParse, OptionsAndTheirErrors) {
  ServeOptions o;
  std::string err;
  // Options take a value either as the next argument or after =; dir defaults to the current
  // directory.
  ASSERT_TRUE(ParseCommandLine({"--dir", "/srv/maps", "-q"}, &o, &err));
  EXPECT_EQ(o.dir, "/srv/maps");
  EXPECT_TRUE(o.quiet);
  ServeOptions d;
  ASSERT_TRUE(ParseCommandLine({"--dir=目录"}, &d, &err));
  EXPECT_EQ(d.dir, "目录");
  EXPECT_EQ(ServeOptions().dir, ".");
  ServeOptions n;
  ASSERT_TRUE(
      ParseCommandLine({"--bind", "::", "--connect-timeout=3", "--idle-timeout", "60",
                        "--max-connections", "10", "--half-close", "--stats-interval", "5",
                        "--threads=2", "--busy-poll", "80", "--quiet", "--udp-idle-timeout", "15"},
                       &n, &err))
      << err;
  EXPECT_EQ(n.engine.bindAddress, "::");
  EXPECT_EQ(n.engine.connectTimeoutSeconds, 3);
  EXPECT_EQ(n.engine.idleTimeoutSeconds, 60);
  EXPECT_EQ(n.engine.udpIdleTimeoutSeconds, 15);
  EXPECT_EQ(n.engine.maxConnections, 10);
  EXPECT_TRUE(n.engine.halfClose);
  EXPECT_EQ(n.statsIntervalSeconds, 5);
  EXPECT_EQ(n.engine.threads, 2);
  EXPECT_EQ(n.engine.busyPollMicroseconds, 80);
  // --quiet also turns off the engine's connection events, which default to on.
  EXPECT_FALSE(n.engine.connectionEvents);
  ServeOptions defaults;
  ASSERT_TRUE(ParseCommandLine({}, &defaults, &err));
  EXPECT_EQ(defaults.engine.bindAddress, "");
  EXPECT_EQ(defaults.engine.connectTimeoutSeconds, 10);
  EXPECT_EQ(defaults.engine.idleTimeoutSeconds, 0);
  EXPECT_EQ(defaults.engine.udpIdleTimeoutSeconds, 60);
  EXPECT_EQ(defaults.engine.maxConnections, 4096);
  EXPECT_FALSE(defaults.engine.halfClose);
  EXPECT_EQ(defaults.engine.threads, 1);
  EXPECT_EQ(defaults.engine.busyPollMicroseconds, 0);
  EXPECT_TRUE(defaults.engine.connectionEvents);
  // Each bad set must fail with an error naming its option: among them 65 threads, 1001 µs of busy
  // poll, a UDP idle timeout of 0 or 604801 (one past seven days in seconds), a connect timeout of
  // 0, 2^31 connections and a bind address that is a name.
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"--bind", "localhost"},
                                             {"--bind", "1.2.3"},
                                             {"--connect-timeout", "0"},
                                             {"--connect-timeout", "-1"},
                                             {"--max-connections", "2147483648"},
                                             {"--threads", "65"},
                                             {"--threads", "two"},
                                             {"--busy-poll", "1001"},
                                             {"--busy-poll", "-1"},
                                             {"--idle-timeout"},
                                             {"--udp-idle-timeout", "0"},
                                             {"--udp-idle-timeout", "604801"},
                                             {"--half-close=yes"}}) {
    ServeOptions o;
    EXPECT_FALSE(ParseCommandLine(bad, &o, &err)) << bad[0];
    // Only the part before = is searched for, so --half-close=yes must name --half-close: the flag
    // takes no value.
    EXPECT_NE(err.find(bad[0].substr(0, bad[0].find('='))), std::string::npos) << err;
  }
  ServeOptions e;
  // An empty directory and a bare word are refused; the error quotes the word.
  EXPECT_FALSE(ParseCommandLine({"--dir="}, &e, &err));
  EXPECT_FALSE(ParseCommandLine({"-d", ""}, &e, &err));
  EXPECT_FALSE(ParseCommandLine({"serve"}, &e, &err));
  EXPECT_NE(err.find("\"serve\""), std::string::npos);
}

TEST(ServeLogger, LinesAreTimestampedAndWrittenInOrder) {
  std::mutex m;
  std::string out;
  {
    // The writer receives each line already stamped with date and time to the millisecond and a
    // space, ending in a newline; Flush waits up to 5000 ms, and the Logger ends with the block.
    Logger log([&](LogLevel, const std::string& s) {
      std::lock_guard<std::mutex> g(m);
      out += s;
    });
    log.Log(LogLevel::kError, "端口:8080 有另外一个程序在使用!");
    log.Log(LogLevel::kNotice, "second");
    log.Flush(5000);
  }
  std::regex line(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} 端口:8080 有另外一个程序在使用!\n"
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} second\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(ServeLogger, LinesCarryTheirLevelAndADroppedCountComesBeforeTheNextLineThatGetsThrough) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false, entered = false;
  std::vector<std::pair<LogLevel, std::string>> out;
  {
    // The second argument bounds the queue at 2 lines. With the writer held inside its first call,
    // drop 0 and drop 1 fill the queue and the other 8 are counted; once released the writer
    // prints the queued lines, then a warning-level notice of 8, then after.
    Logger log(
        [&](LogLevel level, const std::string& line) {
          std::unique_lock<std::mutex> g(m);
          entered = true;
          cv.notify_all();
          cv.wait(g, [&] { return release; });
          out.emplace_back(level, line);
        },
        2);
    log.Log(LogLevel::kError, "first");  // taken by the writer, which then blocks
    {
      std::unique_lock<std::mutex> g(m);
      // Waiting until the writer has entered ensures first is already out of the queue, so both
      // queue slots go to the drop lines.
      ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return entered; }));
    }
    for (int i = 0; i < 10; ++i)
      log.Log(LogLevel::kInfo, "drop " + std::to_string(i));
    EXPECT_FALSE(log.Flush(100));  // the writer is stuck: the flush gives up in time
    {
      std::lock_guard<std::mutex> g(m);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(log.Flush(5000));
    log.Log(LogLevel::kNotice, "after");
    ASSERT_TRUE(log.Flush(5000));
  }
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0].first, LogLevel::kError);
  // The stamp is kStampWidth wide and followed by a space, so the other lines are cut one further
  // to drop that space as well.
  EXPECT_EQ(out[0].second.substr(Logger::kStampWidth), " first\n");
  EXPECT_EQ(out[1].second.substr(Logger::kStampWidth + 1), "drop 0\n");
  EXPECT_EQ(out[2].second.substr(Logger::kStampWidth + 1), "drop 1\n");
  EXPECT_EQ(out[3].first, LogLevel::kWarning);
  EXPECT_NE(out[3].second.find("丢弃了 8 行"), std::string::npos) << out[3].second;
  EXPECT_EQ(out.back().second.substr(Logger::kStampWidth + 1), "after\n");
  EXPECT_EQ(out.back().first, LogLevel::kNotice);
}

TEST(ServeLogger, AWriterStuckForGoodDoesNotHoldUpTheLoggersEnd) {
  auto stuck = std::make_shared<std::atomic<bool>>(true);
  auto t0 = std::chrono::steady_clock::now();
  {
    // The flag is shared, not captured by reference, because the writer may still run after the
    // Logger and this scope are gone; ending the Logger must return within 4 s though the writer
    // never returns.
    Logger log([stuck](LogLevel, const std::string&) {
      while (stuck->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    log.Log(LogLevel::kNotice, "never written");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  stuck->store(false);  // lets the left-behind writer end before the process does
  // Gives the freed writer time to see the flag before the test ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(ServeLogger, ABlockedOutputNeverStallsTheCallerAndDroppedLinesAreCounted) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::string out;
  {
    // The queue holds 4 lines and the writer blocks on its first call; 100 Log calls must still
    // return within a second, dropping what does not fit.
    Logger log(
        [&](LogLevel, const std::string& s) {
          std::unique_lock<std::mutex> g(m);
          cv.wait(g, [&] { return release; });
          out += s + "\n";
        },
        4);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
      log.Log(LogLevel::kInfo, "line " + std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    {
      std::lock_guard<std::mutex> g(m);
      release = true;
    }
    cv.notify_all();
    log.Flush(5000);
  }
  // The writer held at most one batch in hand and four queued lines; every
  // other line is counted in a notice.
  int dropped = 0;
  // Adds up the counts of every dropped-lines notice; with the kept lines they must make exactly
  // 100, so no line is lost without being counted.
  std::regex notice("丢弃了 (\\d+) 行");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), notice); it != std::sregex_iterator();
       ++it) {
    dropped += std::stoi((*it)[1]);
  }
  int kept = 0;
  for (std::size_t at = out.find("line "); at != std::string::npos; at = out.find("line ", at + 1))
    ++kept;
  EXPECT_NE(out.find("line 0\n"), std::string::npos);
  EXPECT_LE(kept, 8) << out;
  EXPECT_GE(dropped, 92) << out;
  EXPECT_EQ(kept + dropped, 100) << out;
}

}  // namespace
}  // namespace vx
