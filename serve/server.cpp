/*
 * Runs the serve lifetime around one engine. Run() reads the file, starts each valid pair, then
 * waits on serve events in one loop. A stop goes to Stop(), a reload to Reload(), and figure
 * requests or the stats interval log every running pair's figures. m_running pairs each ServePair
 * with its engine id; StartPairs() and Reload() keep it matching the engine, and PublishStatus()
 * copies it to the status board after each change. FlushLogBeforeExit() bounds how long the exit
 * waits on the log.
 */
#include "serve/server.h"

#include <algorithm>
#include <chrono>

#include "common/setting_file.h"
#include "engine/open_file_limit.h"
#include "engine/socket_error_code.h"
#include "serve/host/notify.h"
#include "serve/host/stop_signal.h"
#include "serve/reload_plan.h"
#include "serve/text/messages.h"

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;

// How long the log may take to be written out at exit.
constexpr int kExitFlushMs = 3000;

// Copies the checked values field by field into the engine's own pair settings.
engine::PairConfig ConfigOf(const ServePair& p) {
  engine::PairConfig s;
  s.section = p.section;
  s.localPort = p.localPort;
  s.remoteHost = p.remoteHost;
  s.remotePort = p.remotePort;
  s.protocol = p.protocol;
  return s;
}

}  // namespace

// m_events is built on the logger and m_engine on m_events, so these members must stay declared in
// this order.
Server::Server(const ServeOptions& options, Logger& logger)
    : m_options(options),
      m_logger(logger),
      m_store(std::filesystem::u8path(options.dir) / kSettingFileName),
      m_events(logger),
      m_engine(options.engine, m_events) {}

void Server::Report(const std::vector<std::string>& problems) {
  for (const std::string& p : problems)
    m_logger.Log(LogLevel::kWarning, p);
}

// Only pairs the engine accepts (a nonzero id) enter m_running; the returned count lets callers
// tell whether all started.
int Server::StartPairs(const std::vector<ServePair>& pairs) {
  int started = 0;
  for (const ServePair& pair : pairs) {
    m_logger.Log(LogLevel::kNotice,
                 msg::StartingPair(pair.section, pair.localPort, pair.remoteHost, pair.remotePort,
                                   pair.protocol == engine::Protocol::kUdp));
    int id = m_engine.AddPair(ConfigOf(pair));
    if (id == 0)
      continue;  // the engine has said why
    m_running.push_back(Running{pair, id});
    ++started;
  }
  return started;
}

void Server::LogFigures(const Running& r) {
  engine::PairFigures f = m_engine.Figures(r.id);
  // UDP pairs report sessions and datagrams; TCP pairs report connections, refusals and accept
  // failures.
  if (r.pair.protocol == engine::Protocol::kUdp) {
    m_logger.Log(
        LogLevel::kNotice,
        msg::UdpPairFigures(r.pair.section, r.pair.localPort, r.pair.remoteHost, r.pair.remotePort,
                            {f.open, f.served, f.datagramsUp, f.bytesUp, f.datagramsDown,
                             f.bytesDown, f.dropped, f.unreachable}));
    return;
  }
  m_logger.Log(
      LogLevel::kNotice,
      msg::PairFigures(r.pair.section, r.pair.localPort, r.pair.remoteHost, r.pair.remotePort,
                       f.open, f.served, f.refused, f.bytesUp, f.bytesDown, f.acceptFailures));
}

void Server::LogAllFigures() {
  for (const Running& r : m_running)
    LogFigures(r);
}

void Server::Reload() {
  NotifyReloading();
  m_logger.Log(LogLevel::kNotice, msg::ReloadRequested(m_store.Path().u8string()));
  // A reload never creates the file: false keeps a missing file missing and the old pairs running.
  ServeConfig config = ReadServeConfig(m_store, false);
  Report(config.problems);
  if (!config.usable) {
    m_logger.Log(LogLevel::kWarning, msg::ReloadKeptOld());
    m_board.NoteReload(false);
    NotifyReloaded();
    return;
  }
  // The plan works on positions, as indices into this copy of m_running and into config.pairs.
  std::vector<ServePair> running;
  for (const Running& r : m_running)
    running.push_back(r.pair);
  ReloadPlan plan = PlanReload(running, config.pairs);

  // A kept pair stays on its listener; only its section number follows the file, for later
  // messages.
  for (const auto& [r, w] : plan.keep)
    m_running[r].pair.section = config.pairs[w].section;
  // Stopping a pair closes its listener and its connections at once, so a
  // changed pair can take the same port again right away.
  std::vector<int> stopped;
  for (std::size_t r : plan.stop) {
    const Running& old = m_running[r];
    m_logger.Log(LogLevel::kNotice, msg::StoppingPair(old.pair.section, old.pair.localPort,
                                                      old.pair.remoteHost, old.pair.remotePort,
                                                      old.pair.protocol == engine::Protocol::kUdp));
    LogFigures(old);
    m_engine.RemovePair(old.id);
    stopped.push_back(old.id);
  }
  // Erased only after the loop: plan.stop holds indices into m_running, which erasing inside the
  // loop would shift.
  m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                 [&](const Running& r) {
                                   return std::find(stopped.begin(), stopped.end(), r.id) !=
                                          stopped.end();
                                 }),
                  m_running.end());
  std::vector<ServePair> toStart;
  for (std::size_t w : plan.start)
    toStart.push_back(config.pairs[w]);
  int started = StartPairs(toStart);
  PublishStatus();
  // The board records success only when every new or changed pair started.
  m_board.NoteReload(started == static_cast<int>(toStart.size()));
  m_logger.Log(LogLevel::kNotice, msg::ReloadDone(static_cast<int>(plan.keep.size()),
                                                  static_cast<int>(plan.stop.size()), started));
  m_logger.Log(LogLevel::kNotice, msg::RunningSummary(static_cast<int>(m_running.size()),
                                                      static_cast<int>(config.pairs.size())));
  NotifyReloaded();
}

int Server::Stop() {
  NotifyStopping();
  m_logger.Log(LogLevel::kNotice, msg::StopRequested());
  LogAllFigures();
  m_engine.BeginStop();
  auto nextNotice = Clock::now() + std::chrono::seconds(5);
  // Polls in 20 ms steps so a second stop request is noticed quickly.
  while (!m_engine.WaitStopped(20)) {
    // Only a real second request forces the exit.
    if (WaitForServeEvent(0) == ServeEvent::kStop) {
      m_logger.Log(LogLevel::kWarning, msg::ForcedExit());
      return kExitForced;
    }
    if (Clock::now() >= nextNotice) {
      m_logger.Log(LogLevel::kNotice, msg::StillWaiting(m_engine.ThreadsRunning()));
      // A progress line every 5 seconds while the engine winds down; += keeps that cadence from
      // drifting.
      nextNotice += std::chrono::seconds(5);
    }
  }
  m_logger.Log(LogLevel::kNotice, msg::Stopped());
  return kExitStopped;
}

int Server::Run() {
  // Raised before any listener opens; the change is logged only when the limit moved.
  engine::OpenFileLimit limit = engine::RaiseOpenFileLimit();
  m_logger.Log(LogLevel::kNotice, msg::Starting(m_store.Path().u8string(), CanReload()));
  if (m_options.watch)
    m_logger.Log(LogLevel::kNotice, msg::Watching(m_store.Path().u8string()));
  if (limit.now != limit.before)
    m_logger.Log(LogLevel::kNotice, msg::OpenFileLimitRaised(limit.before, limit.now));

  // A status address that cannot be taken ends the run before any pair starts.
  if (m_options.status && !OpenStatus())
    return kExitStatusUnavailable;

  // Only this first read may create the file, as the GUI's first start does.
  ServeConfig config = ReadServeConfig(m_store, true);
  if (config.created && config.usable)
    m_logger.Log(LogLevel::kNotice, msg::FileCreated(m_store.Path().u8string()));
  Report(config.problems);
  int running = StartPairs(config.pairs);
  PublishStatus();
  m_logger.Log(LogLevel::kNotice,
               msg::RunningSummary(running, static_cast<int>(config.pairs.size())));
  // Without --watch nothing could start later, so an empty run ends here.
  if (running == 0 && !m_options.watch) {
    m_logger.Log(LogLevel::kError, msg::NothingRunning());
    return kExitNothingStarted;
  }
  // With --watch an empty start waits for the file to change instead.
  if (running == 0)
    m_logger.Log(LogLevel::kWarning, msg::WaitingForChanges());
  // Every pair that could start listens now.
  NotifyReady();

  const auto interval = std::chrono::seconds(m_options.statsIntervalSeconds);
  auto nextFigures = Clock::now() + interval;
  while (true) {
    // Each round waits at most one second, and with a stats interval no longer than the time to
    // the next figures. With 2400 ms left the wait is 1000; once past due, a negative value clamps
    // to 0.
    int waitMs = 1000;
    if (interval.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextFigures - Clock::now());
      waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
    }
    ServeEvent ev = WaitForServeEvent(waitMs);
    if (ev == ServeEvent::kStop)
      return Stop();
    if (ev == ServeEvent::kReload)
      Reload();
    if (ev == ServeEvent::kFigures)
      LogAllFigures();
    // Periodic figures run only when the interval is above 0.
    if (interval.count() > 0 && Clock::now() >= nextFigures) {
      LogAllFigures();
      nextFigures += interval;
      // After a round that overran, such as a slow reload, the next figures start a full interval
      // from now instead of firing several rounds back to back.
      if (nextFigures < Clock::now())
        nextFigures = Clock::now() + interval;
    }
  }
}

bool Server::OpenStatus() {
  const std::string where = HostPortText(m_options.status->host, m_options.status->port);
  m_status = std::make_unique<StatusServer>(m_board);
  asio::error_code ec = m_status->Open(*m_options.status);
  if (ec) {
    // On failure the endpoint is dropped, so m_status stays null.
    m_status.reset();
    m_logger.Log(LogLevel::kError, msg::StatusUnavailable(where, engine::WindowsSocketsCode(ec)));
    return false;
  }
  m_logger.Log(LogLevel::kNotice, msg::StatusListening(where));
  return true;
}

void Server::PublishStatus() {
  std::vector<StatusPair> pairs;
  for (const Running& r : m_running) {
    // The endpoint shows connection figures; UDP pairs count sessions and
    // datagrams, which it does not show yet.
    if (auto counters = m_engine.Counters(r.id))
      pairs.push_back(StatusPair{r.pair.section, r.pair.localPort, r.pair.remoteHost,
                                 r.pair.remotePort, std::move(counters)});
  }
  m_board.SetPairs(std::move(pairs));
}

bool FlushLogBeforeExit(Logger& logger, int* code) {
  if (*code == kExitForced)
    return logger.Flush(200);  // the operator asked for an exit now
  // Otherwise keeps retrying 50 ms flushes for up to 3 seconds, checking between tries for a
  // second stop request.
  auto deadline = Clock::now() + std::chrono::milliseconds(kExitFlushMs);
  while (Clock::now() < deadline) {
    if (logger.Flush(50))
      return true;
    // A second stop turns this exit into a forced one, and false makes the caller end the process
    // without more waiting.
    if (*code != kExitForced && WaitForServeEvent(0) == ServeEvent::kStop) {
      *code = kExitForced;
      return false;
    }
  }
  return false;
}

}  // namespace vx
