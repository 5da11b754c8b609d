// vexhold-serve.exe as a Windows service under the real service manager
// (Wine's services.exe in the test runs): --install, start, bytes relayed on
// loopback, a reload by PARAMCHANGE, the log file and its rotation, stop
// within 3 s, --uninstall.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "serve/host/wide_text_win.h"
#include "serve/service.h"
#include "tests/serve/http_exchange.h"
#include "tests/relay/relay_fixture.h"
#include "tests/serve/setting_text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Full path of the binary under test, converted from the build-time macro by WindowsPath.
const std::wstring kExe = WindowsPath(VEXHOLD_SERVE_BINARY);

std::string Slurp(const std::filesystem::path& p) {
  return test::ReadBytes(p);
}

void Spit(const std::filesystem::path& p, const std::string& text) {
  test::WriteBytes(p, text);
}

// vexhold-serve.exe with arguments, run to its end.
int Serve(const std::vector<std::string>& args, std::string* out) {
  // Each argument is put between plain quotes with no escaping, which keeps spaces together; the
  // callers here pass no argument that holds a quote or ends in a backslash.
  std::wstring cmd = L"\"" + kExe + L"\"";
  for (const std::string& a : args)
    cmd += L" \"" + Widen(a) + L"\"";
  return RunProgram(cmd, out);
}

// The process id plus a per-process counter keeps service names distinct between runs and within
// one run, since every name is registered system-wide.
std::string UniqueName(const char* what) {
  static int n = 0;
  return std::string("vexhold-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++n);
}

class ServiceManager {
 public:
  // One manager handle with full access is held for the object's lifetime; Open returns null when
  // the service is missing, and GetLastError then holds the reason.
  ServiceManager() : m_scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
  ~ServiceManager() {
    if (m_scm)
      CloseServiceHandle(m_scm);
  }
  SC_HANDLE Open(const std::string& name) {
    return OpenServiceW(m_scm, Widen(name).c_str(), SERVICE_ALL_ACCESS);
  }

 private:
  SC_HANDLE m_scm;
};

// One installed service, removed at the end whatever the test did.
class InstalledService {
 public:
  // Installation runs the real binary with --install and the given arguments; the exit code and
  // output are kept for the test to check, and the handle stays null if nothing was registered.
  InstalledService(const std::string& name, const std::vector<std::string>& installArgs)
      : m_name(name) {
    std::vector<std::string> args{"--install", "--name", name};
    args.insert(args.end(), installArgs.begin(), installArgs.end());
    installCode = Serve(args, &installOutput);
    m_handle = m_manager.Open(name);
  }
  // Teardown stops the service, waits up to 6 s, then deletes it; the results of these calls are
  // not checked, so a failed test still removes what it installed.
  ~InstalledService() {
    if (m_handle) {
      SERVICE_STATUS s;
      ControlService(m_handle, SERVICE_CONTROL_STOP, &s);
      WaitState(SERVICE_STOPPED, 6000);
      DeleteService(m_handle);
      CloseServiceHandle(m_handle);
    }
  }
  SC_HANDLE Handle() const { return m_handle; }
  // Lets go of the service: a service is deleted once no handle is open.
  void Release() {
    if (m_handle)
      CloseServiceHandle(m_handle);
    m_handle = nullptr;
  }
  const std::string& Name() const { return m_name; }

  // If the query fails, the zeroed struct is returned, so dwCurrentState reads 0, which matches no
  // service state.
  SERVICE_STATUS_PROCESS Status() const {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    QueryServiceStatusEx(m_handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s,
                         &needed);
    return s;
  }
  // Polls until the state is reached; every state seen goes to *seen. A busy
  // poll catches states that last only a few milliseconds.
  bool WaitState(DWORD state, int timeoutMs, std::vector<SERVICE_STATUS_PROCESS>* seen = nullptr,
                 bool busy = false) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      SERVICE_STATUS_PROCESS s = Status();
      // Only changes of state are recorded, so a poll that sees START_PENDING many times adds a
      // single entry.
      if (seen && (seen->empty() || seen->back().dwCurrentState != s.dwCurrentState))
        seen->push_back(s);
      // The state is checked before the deadline, so a state reached on the last poll still
      // counts.
      if (s.dwCurrentState == state)
        return true;
      if (Clock::now() > deadline)
        return false;
      if (busy)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int installCode = -1;
  std::string installOutput;

 private:
  ServiceManager m_manager;
  std::string m_name;
  SC_HANDLE m_handle = nullptr;
};

// The whole file is reread every 20 ms until the text appears or the time runs out.
bool WaitForText(const std::filesystem::path& file, const std::string& text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Slurp(file).find(text) == std::string::npos) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Registry key under which the installer registers the service as an Application event log source.
std::wstring EventSourceKey(const std::string& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Widen(name);
}

// 30000 patterned bytes are sent and must come back unchanged from the echo backend; each seed
// gives different data, so replies cannot be mixed up.
bool Echoes(net::Socket s, unsigned seed) {
  std::string data = Pattern(30000, seed), back;
  return SendAll(s, data) && RecvExact(s, data.size(), &back) && back == data;
}

// The log is filled to just under 1 MiB and --log-size is 1, so the service's first log line
// pushes the file over the limit and triggers a rotation.
TEST(WindowsService, InstallStartRelayReloadByParamChangeLogRotationStopUninstall) {
  TestServer backend(TestServer::kEcho);
  TempDir dir;
  std::uint16_t pa = FreePort(), pb = FreePort(), statusPort = FreePort();
  Spit(dir.Path() / "setting.ini", IniText({To(pa, backend.Port())}));
  // A full log file and three old ones: the service's first line rotates them.
  auto log = dir.Path() / "vexhold-serve.log";
  // The fresh log must start with these same three bytes; lines are added until the file is within
  // 40 bytes of 1 MiB.
  std::string filler = "\xEF\xBB\xBF";
  while (filler.size() < 1024 * 1024 - 40)
    filler += "2000-01-01 00:00:00.000 filler line\r\n";
  Spit(log, filler);
  Spit(dir.Path() / "vexhold-serve.1.log", "old 1");
  Spit(dir.Path() / "vexhold-serve.2.log", "old 2");
  Spit(dir.Path() / "vexhold-serve.3.log", "old 3");

  const std::string name = UniqueName("main");
  const std::string winDir = dir.Path().string();
  InstalledService service(
      name, {"--dir", winDir, "--log-size", "1", "--status", std::to_string(statusPort)});
  ASSERT_EQ(service.installCode, 0) << service.installOutput;
  EXPECT_NE(service.installOutput.find("已安装服务 " + name + " (自动启动)"), std::string::npos)
      << service.installOutput;
  ASSERT_NE(service.Handle(), nullptr);

  // Registered as asked: automatic start, the options on its command line.
  {
    std::vector<BYTE> buf(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    ASSERT_TRUE(
        QueryServiceConfigW(service.Handle(), config, static_cast<DWORD>(buf.size()), &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    // The stored path is the quoted executable followed by the canonical arguments; the temporary
    // directory path is expected to be written unquoted.
    EXPECT_EQ(
        Narrow(config->lpBinaryPathName),
        Narrow(L"\"" + kExe + L"\" --service --name " + Widen(name) + L" --dir " + Widen(winDir) +
               L" --log-size 1 --status 127.0.0.1:" + std::to_wstring(statusPort)));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(name).c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t file[1024] = {};
    DWORD size = sizeof file;
    EXPECT_EQ(RegQueryValueExW(key, L"EventMessageFile", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(file), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The event source's message file points back at the executable itself.
    EXPECT_EQ(Narrow(file), Narrow(kExe));
  }
  std::string out;
  // A second install under the same name fails with exit code 1, and the output names the existing
  // service.
  EXPECT_EQ(Serve({"--install", "--name", name, "--dir", winDir}, &out), 1);
  EXPECT_NE(out.find("服务 " + name + " 已存在"), std::string::npos) << out;

  // Start: START_PENDING with a wait hint, then RUNNING with the controls.
  ASSERT_TRUE(StartServiceW(service.Handle(), 0, nullptr));
  std::vector<SERVICE_STATUS_PROCESS> seen;
  // A busy poll is used here to catch the short START_PENDING state.
  ASSERT_TRUE(service.WaitState(SERVICE_RUNNING, 15000, &seen, true)) << Slurp(log);
  // START_PENDING lasts as long as reading the file and starting the pairs
  // takes; on a loaded machine the poll can miss it, but when it sees it, it
  // must carry a wait hint.
  if (seen.size() >= 2) {
    EXPECT_EQ(seen.front().dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_GT(seen.front().dwWaitHint, 0u);
  } else {
    std::printf("[ info ] the start was over before the poll saw START_PENDING\n");
  }
  // The last recorded status is the RUNNING one, which carries the accepted controls.
  DWORD accepted = seen.back().dwControlsAccepted;
  EXPECT_TRUE(accepted & SERVICE_ACCEPT_STOP);
  EXPECT_TRUE(accepted & SERVICE_ACCEPT_SHUTDOWN);
  EXPECT_TRUE(accepted & SERVICE_ACCEPT_PARAMCHANGE);
  // sc query checks the same state through a separate client of the service manager.
  EXPECT_EQ(RunProgram(L"sc query " + Widen(name), &out), 0);
  EXPECT_NE(out.find("RUNNING"), std::string::npos) << out;

  net::UniqueSocket ca = ConnectWhenListening(pa);
  ASSERT_TRUE(ca.Valid());
  EXPECT_TRUE(Echoes(ca.Get(), 1));

  // The full file moved to .1, the others one up, the oldest gone.
  ASSERT_TRUE(WaitForText(log, "正在运行 1 个映射", 5000)) << Slurp(log);
  std::string fresh = Slurp(log);
  EXPECT_EQ(fresh.compare(0, 3, "\xEF\xBB\xBF"), 0);
  EXPECT_NE(fresh.find(" vexhold-serve " VEXHOLD_VERSION " 启动, 使用 " + winDir),
            std::string::npos)
      << fresh;
  EXPECT_NE(fresh.find("\r\n"), std::string::npos);
  // Each numbered file moved up by one: the full file became .1 unchanged, the old .3 content was
  // dropped, and no .4 appears.
  EXPECT_EQ(Slurp(dir.Path() / "vexhold-serve.1.log"), filler);
  EXPECT_EQ(Slurp(dir.Path() / "vexhold-serve.2.log"), "old 1");
  EXPECT_EQ(Slurp(dir.Path() / "vexhold-serve.3.log"), "old 2");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "vexhold-serve.4.log"));

  // PARAMCHANGE reads the file again: the new pair starts, the old one keeps
  // its connection.
  Spit(dir.Path() / "setting.ini", IniText({To(pa, backend.Port()), To(pb, backend.Port())}));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.Handle(), SERVICE_CONTROL_PARAMCHANGE, &status));
  // The summary reports 1 kept, 0 stopped and 1 started, so the existing pair was not restarted.
  ASSERT_TRUE(WaitForText(log, "重新读取完成: 保留 1 个, 停止 0 个, 启动 1 个映射", 5000))
      << Slurp(log);
  EXPECT_NE(Slurp(log).find("服务管理器要求重新读取 setting.ini (PARAMCHANGE)"), std::string::npos);
  net::UniqueSocket cb = ConnectWhenListening(pb);
  ASSERT_TRUE(cb.Valid());
  EXPECT_TRUE(Echoes(cb.Get(), 2));
  // The connection opened before the reload still relays after it.
  EXPECT_TRUE(Echoes(ca.Get(), 3));
  // The figures on demand, which the service has no signal for.
  const std::string caBack = "vexhold_bytes_total{pair=\"1\",local=\"" + std::to_string(pa) +
                             "\",remote=\"127.0.0.1:" + std::to_string(backend.Port()) +
                             "\",direction=\"to_client\"}";
  std::string metrics;
  EXPECT_TRUE(WaitFor(
      [&] {
        metrics = BodyOf(HttpGet(statusPort, "/metrics"));
        return SampleValue(metrics, caBack) == 60000;
      },
      Ms(5000), "the service's figures for the two echoes on the first pair"))
      << metrics;
  // Exactly one reload and two running pairs after the PARAMCHANGE.
  EXPECT_EQ(SampleValue(metrics, "vexhold_reloads_total"), 1);
  EXPECT_EQ(SampleValue(metrics, "vexhold_pairs_running"), 2);

  // Stop: STOP_PENDING with a hint, every relay ended, STOPPED without error.
  Clock::time_point asked = Clock::now();
  // The status that ControlService fills in is the one at the time of the request, which must be
  // STOP_PENDING with a wait hint.
  ASSERT_TRUE(ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(service.WaitState(SERVICE_STOPPED, 5000)) << Slurp(log);
  // Measured from the request, the whole stop must take under 3 s, although the wait itself allows
  // 5 s.
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_GT(status.dwWaitHint, 0u);
  EXPECT_EQ(service.Status().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  // The service closes both client connections during the stop.
  EXPECT_TRUE(WaitPeerClosed(ca.Get()));
  EXPECT_TRUE(WaitPeerClosed(cb.Get()));
  EXPECT_NE(Slurp(log).find("全部映射已停止, 退出"), std::string::npos) << Slurp(log);

  // The handle is released first so that --uninstall can remove the service outright, not just
  // mark it for deletion.
  service.Release();
  EXPECT_EQ(Serve({"--uninstall", "--name", name}, &out), 0) << out;
  EXPECT_NE(out.find("已停止并删除服务 " + name), std::string::npos) << out;
  ServiceManager manager;
  // After the uninstall, both the service and its event source key are gone.
  EXPECT_EQ(manager.Open(name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(name).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // A second uninstall fails with exit code 1 and says that the service does not exist.
  EXPECT_EQ(Serve({"--uninstall", "--name", name}, &out), 1);
  EXPECT_NE(out.find("服务 " + name + " 不存在"), std::string::npos) << out;
}

// The directory has no setting.ini, so without --watch the start ends in STOPPED with
// service-specific exit code 2 and a log line saying that no pair can run.
TEST(WindowsService, NothingToRunFailsTheStartUnlessItWatchesTheFile) {
  TestServer backend(TestServer::kEcho);
  TempDir dir;
  auto log = dir.Path() / "vexhold-serve.log";
  {
    InstalledService service(UniqueName("empty"), {"--dir", dir.Path().string()});
    ASSERT_EQ(service.installCode, 0) << service.installOutput;
    ASSERT_TRUE(StartServiceW(service.Handle(), 0, nullptr));
    // StartServiceW succeeds; the failure shows only as the service stopping on its own
    // afterwards.
    ASSERT_TRUE(service.WaitState(SERVICE_STOPPED, 15000)) << Slurp(log);
    SERVICE_STATUS_PROCESS s = service.Status();
    EXPECT_EQ(s.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(s.dwServiceSpecificExitCode, 2u);
    EXPECT_NE(Slurp(log).find("没有能运行的映射, 退出"), std::string::npos) << Slurp(log);
  }
  // With --watch it runs with nothing and takes the first save.
  InstalledService service(UniqueName("watch"), {"--dir", dir.Path().string(), "--watch"});
  ASSERT_EQ(service.installCode, 0) << service.installOutput;
  ASSERT_TRUE(StartServiceW(service.Handle(), 0, nullptr));
  ASSERT_TRUE(service.WaitState(SERVICE_RUNNING, 15000)) << Slurp(log);
  ASSERT_TRUE(WaitForText(log, "等待 setting.ini 改变", 5000)) << Slurp(log);
  std::uint16_t port = FreePort();
  // The new setting is written to a side file and moved over setting.ini in one replace, so the
  // watcher never reads a half-written file.
  Spit(dir.Path() / "setting.ini.new", IniText({To(port, backend.Port())}));
  ASSERT_TRUE(MoveFileExW((dir.Path() / "setting.ini.new").wstring().c_str(),
                          (dir.Path() / "setting.ini").wstring().c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(WaitForText(log, "启动 1 个映射", 5000)) << Slurp(log);
  net::UniqueSocket c = ConnectWhenListening(port);
  ASSERT_TRUE(c.Valid());
  EXPECT_TRUE(Echoes(c.Get(), 4));
}

TEST(WindowsService, AStopWithAConnectPendingEndsCleanlyWithinThreeSeconds) {
  TempDir dir;
  // A remote whose accept queue is full: its SYNs are dropped, and the
  // relay's connect waits through the retries while the stop comes.
  std::uint16_t full = FreePort(), port = FreePort();
  // Nothing ever accepts on holder, so the three non-blocking connects occupy its queue; the 200
  // ms pause lets them settle before the service starts.
  net::UniqueSocket holder(net::CreateListenSocket());
  ASSERT_EQ(net::Bind(holder.Get(), net::SocketAddress{net::kInaddrAny, full}), 0);
  ASSERT_EQ(net::Listen(holder.Get(), 0), 0);
  std::vector<net::UniqueSocket> fill;
  for (int i = 0; i < 3; ++i) {
    fill.emplace_back(net::CreateStreamSocket());
    net::SetNonBlocking(fill.back().Get());
    net::Connect(fill.back().Get(), net::SocketAddress{Loopback(), full});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Spit(dir.Path() / "setting.ini", IniText({To(port, full)}));
  auto log = dir.Path() / "vexhold-serve.log";
  InstalledService service(UniqueName("stuck"), {"--dir", dir.Path().string()});
  ASSERT_EQ(service.installCode, 0) << service.installOutput;
  ASSERT_TRUE(StartServiceW(service.Handle(), 0, nullptr));
  ASSERT_TRUE(service.WaitState(SERVICE_RUNNING, 15000)) << Slurp(log);
  // The client connection makes the relay begin its connect to the full port; the 300 ms pause
  // lets that connect start before the stop request.
  net::UniqueSocket c = ConnectWhenListening(port);
  ASSERT_TRUE(c.Valid());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Clock::time_point asked = Clock::now();
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status));
  // The wait allows 10 s, but the stop must end within 3 s of the request.
  ASSERT_TRUE(service.WaitState(SERVICE_STOPPED, 10000)) << Slurp(log);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3)) << Slurp(log);
  // A pending connect never holds the stop: no overdue stop, an ordinary end.
  EXPECT_EQ(Slurp(log).find("停止已等待"), std::string::npos) << Slurp(log);
  EXPECT_NE(Slurp(log).find("全部映射已停止, 退出"), std::string::npos) << Slurp(log);
  // Both exit codes are zero, as in a normal end.
  SERVICE_STATUS_PROCESS s = service.Status();
  EXPECT_EQ(s.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(s.dwServiceSpecificExitCode, 0u);
}

// Each misuse from the console exits with 1 and a message: --service run outside the service
// manager, a directory that does not exist, --install together with --uninstall, and a name with a
// backslash.
TEST(WindowsService, TheConsoleIsToldWhatCannotBeDone) {
  std::string out;
  EXPECT_EQ(Serve({"--service"}, &out), 1);
  EXPECT_NE(out.find("--service 只能由服务管理器启动"), std::string::npos) << out;
  EXPECT_EQ(Serve({"--install", "--name", UniqueName("nodir"), "--dir", "Z:\\no\\such\\dir"}, &out),
            1);
  EXPECT_NE(out.find("目录 Z:\\no\\such\\dir 不存在"), std::string::npos) << out;
  EXPECT_EQ(Serve({"--install", "--uninstall"}, &out), 1);
  EXPECT_NE(out.find("只能用其中一个"), std::string::npos) << out;
  EXPECT_EQ(Serve({"--install", "--name", "a\\b"}, &out), 1);
  EXPECT_NE(out.find("服务名 \"a\\b\" 无效"), std::string::npos) << out;
}

}  // namespace
}  // namespace vx::test
