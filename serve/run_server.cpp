/*
 * Runs one server with its logger and optional file watch in one scope. The process ends at once
 * on a forced exit or when the log cannot be written out.
 */
#include "serve/run_server.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/setting_file.h"
#include "serve/host/stop_signal.h"
#include "serve/server.h"
#include "serve/watch/file_watch.h"

namespace vx {

int RunServer(const ServeOptions& options, Logger::Writer writer) {
  int code;
  {
    Logger logger(std::move(writer));
    std::unique_ptr<FileWatch> watch;
    if (options.watch) {
      watch = std::make_unique<FileWatch>(std::filesystem::u8path(options.dir) / kSettingFileName,
                                          logger, [] { PostServeEvent(ServeEvent::kReload); });
    }
    Server server(options, logger);
    code = server.Run();
    watch.reset();
    // A forced exit leaves the engine running; a stalled log is not waited for.
    if (!FlushLogBeforeExit(logger, &code) || code == kExitForced) {
      NotifyShutdownComplete();
      // _Exit skips the destructors, so the logger's own flush and the engine's teardown are not
      // waited for.
      std::_Exit(code);
    }
  }
  // The scope has ended, so the logger's destructor has already tried to write out its queue.
  return code;
}

}  // namespace vx
