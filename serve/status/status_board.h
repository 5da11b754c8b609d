// What the status endpoint shows: the running pairs with their counters and
// the process's own figures. The main thread publishes the pairs after every
// start and reload; the endpoint's thread takes snapshots. Their lock is
// theirs alone: the event threads only add to the pairs' atomic counters,
// which a snapshot reads as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/pair_figures.h"

namespace vx {

struct StatusPair {
  int section = 0;
  std::uint16_t localPort = 0;
  std::string remoteHost;
  std::uint16_t remotePort = 0;
  std::shared_ptr<const engine::PairCounters> counters;
};

struct PairStatus {
  int section = 0;
  std::uint16_t localPort = 0;
  std::string remoteHost;
  std::uint16_t remotePort = 0;
  engine::PairFigures figures;

  // "host:port", "[v6]:port": the remote as the operator gave it.
  std::string RemoteText() const;
};

struct StatusSnapshot {
  std::string version;
  double startTimeSeconds = 0;  // since the Unix epoch
  std::uint64_t reloads = 0;    // every reload asked for
  std::uint64_t reloadFailures = 0;
  std::vector<PairStatus> pairs;
};

class StatusBoard {
 public:
  StatusBoard();  // the start time is now
  void SetPairs(std::vector<StatusPair> pairs);
  // A reload fails when the file could not be used or a pair it changed
  // could not listen.
  void NoteReload(bool succeeded);
  StatusSnapshot Snapshot() const;

 private:
  const double m_startTimeSeconds;
  mutable std::mutex m_mutex;
  std::vector<StatusPair> m_pairs;
  std::uint64_t m_reloads = 0;
  std::uint64_t m_reloadFailures = 0;
};

}  // namespace vx
