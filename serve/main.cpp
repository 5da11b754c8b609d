// vexhold-serve: runs the mappings of setting.ini without a window.
#include <string>
#include <vector>

#include "serve/cli.h"
#include "serve/host/stop_signal.h"
#include "serve/log/console.h"
#include "serve/log/log_sinks.h"
#include "serve/run_server.h"
#include "serve/text/messages.h"
#ifdef _WIN32
#include "serve/service.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args = vx::CommandLineArguments(argc, argv);
  vx::ServeOptions options;
  std::string error;
  // A bad command line writes the parser's message to stderr and ends with the usage code before
  // anything starts.
  if (!vx::ParseCommandLine(args, &options, &error)) {
    vx::WriteStderr(error);
    return vx::kExitUsage;
  }
  // Help and version print to stdout and exit with the normal stopped code.
  if (options.help) {
    vx::WriteStdout(vx::CommandLineHelp());
    return vx::kExitStopped;
  }
  if (options.version) {
    vx::WriteStdout(vx::msg::VersionText());
    return vx::kExitStopped;
  }
#ifdef _WIN32
  // The Windows service actions return here, without installing the stop signals below.
  if (options.install)
    return vx::InstallService(options);
  if (options.uninstall)
    return vx::UninstallService(options);
  if (options.service)
    return vx::RunAsService(options);
#endif

  // Before the first thread: every thread inherits the blocked signals.
  vx::InstallStopSignals();
  // Returns only on a normal end; a forced exit ends the process inside RunServer.
  int code = vx::RunServer(options, vx::ConsoleLogWriter());
  // Only reached on return, so the forced path, which calls this itself, never calls it twice.
  vx::NotifyShutdownComplete();
  return code;
}
