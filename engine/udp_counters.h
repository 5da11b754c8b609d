// A UDP pair's figures: written by the pair's event thread, read by anyone.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pair_figures.h"

namespace vx::engine {

// Each figure is its own relaxed atomic, so reading never blocks the event thread, but figures
// read together need not agree: a Read during PassedUp may see the datagram counted before its
// bytes.
class UdpCounters {
 public:
  // open goes back down with Closed while served only grows, so served is the number of sessions
  // ever opened.
  void Opened() {
    m_open.fetch_add(1, std::memory_order_relaxed);
    m_served.fetch_add(1, std::memory_order_relaxed);
  }
  void Closed() { m_open.fetch_sub(1, std::memory_order_relaxed); }
  void PassedUp(std::uint64_t bytes) {
    m_datagramsUp.fetch_add(1, std::memory_order_relaxed);
    m_bytesUp.fetch_add(bytes, std::memory_order_relaxed);
  }
  void PassedDown(std::uint64_t bytes) {
    m_datagramsDown.fetch_add(1, std::memory_order_relaxed);
    m_bytesDown.fetch_add(bytes, std::memory_order_relaxed);
  }
  // Takes a count so that a session giving up, say, three held datagrams counts them in one call.
  void Dropped(std::uint64_t datagrams = 1) {
    m_dropped.fetch_add(datagrams, std::memory_order_relaxed);
  }
  // Counts each reported ICMP error, apart from Dropped.
  void Unreachable() { m_unreachable.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Open() const { return m_open.load(std::memory_order_relaxed); }

  PairFigures Read() const {
    PairFigures f;
    f.open = m_open.load(std::memory_order_relaxed);
    f.served = m_served.load(std::memory_order_relaxed);
    f.bytesUp = m_bytesUp.load(std::memory_order_relaxed);
    f.bytesDown = m_bytesDown.load(std::memory_order_relaxed);
    f.datagramsUp = m_datagramsUp.load(std::memory_order_relaxed);
    f.datagramsDown = m_datagramsDown.load(std::memory_order_relaxed);
    f.dropped = m_dropped.load(std::memory_order_relaxed);
    f.unreachable = m_unreachable.load(std::memory_order_relaxed);
    return f;
  }

 private:
  std::atomic<std::uint64_t> m_open{0}, m_served{0}, m_bytesUp{0}, m_bytesDown{0}, m_datagramsUp{0},
      m_datagramsDown{0}, m_dropped{0}, m_unreachable{0};
};

}  // namespace vx::engine
