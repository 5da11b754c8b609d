// vexhold-serve with UDP pairs, as a child process: a UDP pair beside a TCP
// pair on one port number, its sessions kept over a reload, its figures in
// the log.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/engine/datagram_peer.h"
#include "tests/serve/client.h"
#include "tests/serve/serve_process.h"

namespace vx::test {
namespace {

constexpr int kWaitMs = 5000;

struct UdpSection {
  std::uint16_t local;
  std::uint16_t remote;
  const char* proto;  // the Proto line's value, or null for none
};

std::string UdpIni(const std::vector<UdpSection>& sections) {
  std::string s = "[Num]\r\nNumber=" + std::to_string(sections.size()) + "\r\nQueldaUrlList=\r\n";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    s += "[" + std::to_string(i + 1) + "]\r\nCport=" + std::to_string(sections[i].local) +
         "\r\nIP=127.0.0.1\r\nSport=" + std::to_string(sections[i].remote) + "\r\n";
    if (sections[i].proto != nullptr)
      s += "Proto=" + std::string(sections[i].proto) + "\r\n";
  }
  return s;
}

TEST(ServeUdp, AUdpPairBesideATcpPairOnOnePortKeepsItsSessionsOverAReloadAndLogsItsFigures) {
  EchoBackend tcpEcho;
  DatagramEcho udpEcho;
  TempDir dir;
  const std::uint16_t port = FreePort(), other = FreePort();
  SaveReplacing(dir.Path() / "setting.ini",
                UdpIni({{port, tcpEcho.Port(), nullptr}, {port, udpEcho.Port(), "udp"}}));
  ServeProcess serve({"--dir", dir.Path().string()}, dir.Path());
  ASSERT_TRUE(serve.WaitForLog("正在运行 2 个映射", kWaitMs)) << serve.Stderr();
  EXPECT_NE(serve.Stderr().find("启动第 2 节: UDP 本地端口 " + std::to_string(port)),
            std::string::npos)
      << serve.Stderr();

  Client stream;
  ASSERT_TRUE(stream.Connect(port));
  ASSERT_TRUE(stream.Echo("stream"));
  DatagramClient datagrams;
  std::string back;
  ASSERT_TRUE(datagrams.RoundTrip(Udp4(port), "before", &back)) << serve.Stderr();
  EXPECT_EQ(back, "before");

  // Another pair comes; both of the first stay as they are, sessions and all.
  SaveReplacing(dir.Path() / "setting.ini", UdpIni({{port, tcpEcho.Port(), "tcp"},
                                                    {other, udpEcho.Port(), "udp"},
                                                    {port, udpEcho.Port(), "UDP"}}));
  serve.Signal(SIGHUP);
  ASSERT_TRUE(serve.WaitForLog("重新读取完成: 保留 2 个, 停止 0 个, 启动 1 个映射", kWaitMs))
      << serve.Stderr();
  ASSERT_TRUE(datagrams.RoundTrip(Udp4(port), "after!", &back)) << serve.Stderr();
  EXPECT_EQ(back, "after!");
  EXPECT_TRUE(stream.Echo("still"));
  EXPECT_EQ(udpEcho.Senders().size(), 1u) << "the session's socket changed";

  const std::string figures = "第 3 节 (UDP 本地端口 " + std::to_string(port) +
                              " -> 127.0.0.1:" + std::to_string(udpEcho.Port()) +
                              "): 当前 1 个会话, 共 1 个, 上行 2 个数据报 12 字节, "
                              "下行 2 个数据报 12 字节, 丢弃 0 个数据报, 远程端口不可达 0 次";
  // The last reply can arrive before the relay has counted it: asked for
  // until it shows.
  bool logged = false;
  for (int i = 0; i < 10 && !logged; ++i) {
    serve.Signal(SIGUSR1);
    logged = serve.WaitForLog(figures, 500);
  }
  EXPECT_TRUE(logged) << serve.Stderr();
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.WaitExit(kWaitMs), 0) << serve.Stderr();
  EXPECT_NE(serve.Stderr().find("UDP 会话结束 127.0.0.1:"), std::string::npos) << serve.Stderr();
}

}  // namespace
}  // namespace vx::test
