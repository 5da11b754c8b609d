/*
 * Keeps the published pairs and the reload counts behind one mutex, and copies them into a
 * snapshot. Each pair's shared counters are read at that moment. The start time and version never
 * change, so they are filled before taking the lock.
 */
#include "serve/status/status_board.h"

#include <chrono>

#include "serve/status/status_address.h"

#ifndef VEXHOLD_VERSION
// The version used when the build defines none.
#define VEXHOLD_VERSION "0.0.0"
#endif

namespace vx {

namespace {

// Seconds since the epoch, with the fraction kept.
double SecondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string PairStatus::RemoteText() const {
  return HostPortText(remoteHost, remotePort);
}

StatusBoard::StatusBoard() : m_startTimeSeconds(SecondsSinceEpoch()) {}

void StatusBoard::SetPairs(std::vector<StatusPair> pairs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pairs = std::move(pairs);
}

void StatusBoard::NoteReload(bool succeeded) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_reloads;
  if (!succeeded)
    ++m_reloadFailures;
}

StatusSnapshot StatusBoard::Snapshot() const {
  StatusSnapshot s;
  s.version = VEXHOLD_VERSION;
  s.startTimeSeconds = m_startTimeSeconds;
  std::lock_guard<std::mutex> lock(m_mutex);
  s.reloads = m_reloads;
  s.reloadFailures = m_reloadFailures;
  for (const StatusPair& p : m_pairs) {
    PairStatus ps;
    ps.section = p.section;
    ps.localPort = p.localPort;
    ps.remoteHost = p.remoteHost;
    ps.remotePort = p.remotePort;
    // A pair without counters keeps default-constructed figures.
    if (p.counters)
      ps.figures = p.counters->Read();
    s.pairs.push_back(std::move(ps));
  }
  return s;
}

}  // namespace vx
