// --install and --uninstall.
#include <windows.h>

#include <chrono>
#include <thread>

#include "serve/host/event_log_win.h"
#include "serve/host/wide_text_win.h"
#include "serve/host/win_command_line.h"
#include "serve/log/console.h"
#include "serve/service.h"
#include "serve/text/messages.h"

namespace vx {

namespace {

// Closes a service-manager handle on scope exit.
struct ScHandle {
  // The owned handle. It is null when the open or create call failed, which the bool operator
  // reports, so the caller can still read GetLastError.
  SC_HANDLE h;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h)
      CloseServiceHandle(h);
  }
  // Copying is deleted so that one handle is never closed twice.
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// GetModuleFileNameW returns the buffer size when it has to cut the path short, so n < size means
// the whole path fit. With a 260-character buffer and a 300-character path, the first call returns
// 260, the buffer doubles to 520, and the second call returns 300.
std::wstring ExePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The first call, with no buffer, returns the length needed including the terminator. On failure
// the text comes back as given, and the attribute check in InstallService then judges it.
std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  // The second call returns the length without the terminator. The size > 3 bound below keeps a
  // drive root such as "C:\" whole, while "C:\dir\" becomes "C:\dir".
  full.resize(n);
  // "C:\dir\" and "C:\dir" name the same folder; a trailing backslash would
  // also end up before the closing quote of the command line.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
    full.pop_back();
  return full;
}

// The one failure path of install and uninstall: the message goes to stderr and the usage exit
// code comes back.
int Refuse(const std::string& text) {
  WriteStderr(text);
  return kExitUsage;
}

}  // namespace

// Builds the arguments stored in the service's command line. It always includes --service, --name
// and --dir, then adds only the settings that differ from a default-constructed ServeOptions. A
// setting left at its default is not written, so it takes whatever default applies when the
// service runs.
std::vector<std::string> ServiceArguments(const ServeOptions& options, const std::string& dir) {
  std::vector<std::string> args{"--service", "--name", options.name, "--dir", dir};
  const ServeOptions defaults;
  const engine::EngineSettings& e = options.engine;
  const engine::EngineSettings& d = defaults.engine;
  // Adds the flag and its decimal value only on a difference. For example, threads set to 4
  // against a different default adds "--threads" and "4".
  auto number = [&](const char* name, int value, int byDefault) {
    if (value != byDefault) {
      args.push_back(name);
      args.push_back(std::to_string(value));
    }
  };
  if (options.quiet)
    args.push_back("--quiet");
  if (options.watch)
    args.push_back("--watch");
  number("--log-size", options.logSizeMiB, defaults.logSizeMiB);
  // An empty bind address is the default and is left out.
  if (!e.bindAddress.empty()) {
    args.push_back("--bind");
    args.push_back(e.bindAddress);
  }
  number("--connect-timeout", e.connectTimeoutSeconds, d.connectTimeoutSeconds);
  number("--idle-timeout", e.idleTimeoutSeconds, d.idleTimeoutSeconds);
  number("--max-connections", e.maxConnections, d.maxConnections);
  if (e.halfClose)
    args.push_back("--half-close");
  number("--threads", e.threads, d.threads);
  number("--busy-poll", e.busyPollMicroseconds, d.busyPollMicroseconds);
  number("--stats-interval", options.statsIntervalSeconds, defaults.statsIntervalSeconds);
  // HostPortText puts an IPv6 host in brackets, which is the form ParseStatusAddress accepts back.
  if (options.status) {
    args.push_back("--status");
    args.push_back(HostPortText(options.status->host, options.status->port));
  }
  return args;
}

int InstallService(const ServeOptions& options) {
  // CREATE_SERVICE is needed by CreateServiceW. ERROR_ACCESS_DENIED here means the caller lacks
  // administrator rights.
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!scm) {
    DWORD e = GetLastError();
    return Refuse(e == ERROR_ACCESS_DENIED ? msg::NeedAdmin()
                                           : msg::ServiceInstallFailed(options.name, e));
  }
  std::wstring exe = ExePath();
  // Without --dir, the folder is the one holding the program. Either way, it is stored as a full
  // path, because the service resolves nothing against its own working folder.
  std::wstring dir =
      options.dirGiven ? FullPath(Widen(options.dir)) : exe.substr(0, exe.find_last_of(L"\\/"));
  // The folder must exist and be a directory before anything is registered.
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Refuse(msg::ServiceDirMissing(Narrow(dir)));

  // The program's path is quoted even without a space: an unquoted path with
  // one would let "C:\Program.exe" run in its place.
  std::wstring commandLine =
      L"\"" + exe + L"\" " + Widen(JoinWindowsArguments(ServiceArguments(options, Narrow(dir))));
  std::wstring display = Widen(msg::ServiceDisplayName(options.name));
  ScHandle service(CreateServiceW(scm.h, Widen(options.name).c_str(), display.c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
  if (!service) {
    DWORD e = GetLastError();
    // Either code means the name is already taken.
    if (e == ERROR_SERVICE_EXISTS || e == ERROR_DUPLICATE_SERVICE_NAME)
      return Refuse(msg::ServiceExists(options.name));
    return Refuse(e == ERROR_ACCESS_DENIED ? msg::NeedAdmin()
                                           : msg::ServiceInstallFailed(options.name, e));
  }
  std::wstring description = Widen(msg::ServiceDescription(Narrow(dir)));
  SERVICE_DESCRIPTIONW desc{&description[0]};
  // The results of both ChangeServiceConfig2W calls are not checked. If one fails, the service
  // stays installed without that setting.
  ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &desc);
  // A crash is followed by a restart, twice a day at most (the last action
  // repeats for later failures, so it is none); a stop is no failure.
  SC_ACTION actions[3] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{};
  // After 86400 seconds without a failure, the failure count starts again from the first action.
  // Each restart waits 5000 ms.
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
  AddEventSource(options.name, exe);
  WriteStdout(msg::ServiceInstalled(options.name, Narrow(dir)));
  // kExitStopped is the success code of install.
  return kExitStopped;
}

int UninstallService(const ServeOptions& options) {
  // Opening an existing service needs only CONNECT on the manager.
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) {
    DWORD e = GetLastError();
    return Refuse(e == ERROR_ACCESS_DENIED ? msg::NeedAdmin()
                                           : msg::ServiceRemoveFailed(options.name, e));
  }
  ScHandle service(OpenServiceW(scm.h, Widen(options.name).c_str(),
                                SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    DWORD e = GetLastError();
    if (e == ERROR_SERVICE_DOES_NOT_EXIST)
      return Refuse(msg::ServiceMissing(options.name));
    return Refuse(e == ERROR_ACCESS_DENIED ? msg::NeedAdmin()
                                           : msg::ServiceRemoveFailed(options.name, e));
  }
  SERVICE_STATUS status{};
  // The result is not checked, so a service that is already stopped still goes on to be deleted.
  ControlService(service.h, SERVICE_CONTROL_STOP, &status);
  // The service ends every relay within 3 s of a stop; give it twice that.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  bool stopped = false;
  while (QueryServiceStatus(service.h, &status)) {
    stopped = status.dwCurrentState == SERVICE_STOPPED;
    if (stopped || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!DeleteService(service.h)) {
    DWORD e = GetLastError();
    // ERROR_SERVICE_MARKED_FOR_DELETE means a deletion is already pending, which counts as
    // removed.
    if (e != ERROR_SERVICE_MARKED_FOR_DELETE)
      return Refuse(msg::ServiceRemoveFailed(options.name, e));
  }
  RemoveEventSource(options.name);
  // When the stop did not finish in time, the message says the removal completes later.
  WriteStdout(stopped ? msg::ServiceRemoved(options.name) : msg::ServiceRemovedLater(options.name));
  return kExitStopped;
}

}  // namespace vx
