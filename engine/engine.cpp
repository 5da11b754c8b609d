#include "engine/engine.h"

#include <algorithm>
#include <future>

#include "engine/pair_listener.h"
#include "engine/poll_window.h"
#include "engine/udp_pair.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace vx::engine {

namespace {

// A write into a connection its peer has reset raises SIGPIPE, which ends
// the process unless the program ignores it. Sends say no to it with
// MSG_NOSIGNAL; splice has no such flag, so the event threads keep the
// signal blocked, whatever the program that runs the engine does with it.
void BlockBrokenPipeSignal() {
#ifndef _WIN32
  sigset_t broken;
  sigemptyset(&broken);
  sigaddset(&broken, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken, nullptr);
#endif
}

}  // namespace

Engine::Engine(const EngineSettings& settings, EngineEvents& events)
    : m_settings(settings), m_events(events) {
  int n = std::max(1, settings.threads);
  m_running = n;
  for (int i = 0; i < n; ++i) {
    m_workers.push_back(std::make_unique<Worker>());
    Worker* w = m_workers.back().get();
    w->thread = std::thread([this, w] {
      BlockBrokenPipeSignal();
      RunEvents(w->context, m_settings.busyPollMicroseconds, w->activity);
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_running;
      m_threadEnded.notify_all();
    });
  }
}

void Engine::RunEvents(asio::io_context& context, int busyPollMicroseconds,
                       LoopCounters& activity) {
  if (busyPollMicroseconds <= 0) {
    context.run();
    return;
  }
  using Clock = std::chrono::steady_clock;
  PollWindow window{std::chrono::microseconds(busyPollMicroseconds)};
  auto lastEvent = Clock::now();
  Clock::time_point lastBulk;  // long ago
  // The context stops itself once no work is left, as run() would return.
  while (!context.stopped()) {
    const bool handled = context.poll() > 0;
    const auto now = Clock::now();
    if (TakeBulkMoved())
      lastBulk = now;
    const bool look = window.Current().count() > 0 && now - lastBulk >= kNoLookAfterBulk;
    if (handled) {
      lastEvent = now;
      // poll() returns once a look found nothing more: with no window to
      // look in, sleep now rather than look once again.
      if (look) {
        activity.looks.Add();
        continue;
      }
    } else if (look && now - lastEvent < window.Current()) {
      // A look that found nothing first lets any other runnable thread on
      // this core have it: the window spends only time nobody else wants.
      std::this_thread::yield();
      activity.yields.Add();
      continue;
    }
    context.run_one();  // sleeps until the next event
    activity.wakeUps.Add();
    auto woke = Clock::now();
    window.AfterIdle(woke - lastEvent);
    lastEvent = woke;
  }
}

Engine::~Engine() {
  BeginStop();
  if (!WaitStopped(2000)) {
    // A last resort: name lookups are no work of the event threads, so
    // nothing should hold one this long.
    for (auto& w : m_workers)
      w->context.stop();
  }
  for (auto& w : m_workers) {
    if (w->thread.joinable())
      w->thread.join();
  }
  // Lookups still in the system's resolver answer nobody from here on.
  m_lookups.Stop();
}

template <typename Task>
void Engine::RunOn(Worker& w, Task task) {
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  asio::post(w.context, [&] {
    task();
    finished.set_value();
  });
  done.wait();
}

int Engine::AddPair(const PairConfig& config) {
  if (m_stopping)
    return 0;
  Worker* w =
      std::min_element(m_workers.begin(), m_workers.end(), [](const auto& a, const auto& b) {
        return a->pairs < b->pairs;
      })->get();
  Pair pair;
  pair.worker = w;
  if (config.protocol == Protocol::kUdp) {
    pair.udp = std::make_shared<UdpPair>(w->context, config, m_settings, m_events);
  } else {
    std::shared_ptr<PairCounters> counters = m_portCounters.For(config.localPort);
    pair.counters = counters;
    pair.listener = std::make_shared<PairListener>(w->context, w->buffers, w->pipes, m_lookups,
                                                   config, m_settings, m_events, counters);
  }
  bool ok = false;
  RunOn(*w, [&] { ok = pair.udp ? pair.udp->Open() : pair.listener->Open(); });
  if (!ok)
    return 0;
  int id = m_nextId++;
  m_pairs[id] = pair;
  ++w->pairs;
  return id;
}

void Engine::RemovePair(int id) {
  auto it = m_pairs.find(id);
  if (it == m_pairs.end())
    return;
  Pair p = it->second;
  m_pairs.erase(it);
  --p.worker->pairs;
  RunOn(*p.worker, [&] { p.Close(); });
}

void Engine::Pair::Close() const {
  if (udp)
    udp->Close();
  else
    listener->Close();
}

PairFigures Engine::Pair::Figures() const {
  return udp ? udp->Figures() : listener->Figures();
}

PairFigures Engine::Figures(int id) const {
  auto it = m_pairs.find(id);
  return it == m_pairs.end() ? PairFigures() : it->second.Figures();
}

std::shared_ptr<const PairCounters> Engine::Counters(int id) const {
  auto it = m_pairs.find(id);
  return it == m_pairs.end() ? nullptr : it->second.counters;
}

std::size_t Engine::BuffersInUse() {
  std::size_t total = 0;
  if (m_stopping)
    return total;  // the threads may be gone
  for (auto& w : m_workers)
    RunOn(*w, [&] { total += w->buffers.InUse() + w->pipes.InUse(); });
  return total;
}

void Engine::BeginStop() {
  if (m_stopping)
    return;
  m_stopping = true;
  for (auto& w : m_workers) {
    std::vector<Pair> mine;
    for (const auto& [id, p] : m_pairs) {
      if (p.worker == w.get())
        mine.push_back(p);
    }
    asio::post(w->context, [mine] {
      for (const auto& p : mine)
        p.Close();
    });
    // With every socket closed, the thread ends once the cancelled
    // operations have completed.
    w->work.reset();
  }
}

LoopActivity Engine::Activity() const {
  LoopActivity total;
  for (const auto& w : m_workers)
    total += w->activity.Read();
  return total;
}

int Engine::ThreadsRunning() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

bool Engine::WaitStopped(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_threadEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return m_running == 0; });
}

}  // namespace vx::engine
