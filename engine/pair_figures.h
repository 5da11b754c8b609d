// Per-pair figures: written by the pair's event thread, read by anyone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace vx::engine {

struct PairFigures {
  std::uint64_t open = 0;          // connections accepted (UDP: sessions) and not yet closed
  std::uint64_t served = 0;        // connections accepted (UDP: sessions) so far
  std::uint64_t refused = 0;       // closed at once: over the limit
  std::uint64_t notAllowed = 0;    // closed at once: the client's address is not let in
  std::uint64_t remoteFailed = 0;  // accepted, then closed: the remote could not be reached
  std::uint64_t bytesUp = 0;       // client -> remote
  std::uint64_t bytesDown = 0;     // remote -> client
  // Accepts, or outbound sockets for them, that the system refused (out of
  // descriptors above all): a few per second at most while accepting pauses.
  std::uint64_t acceptFailures = 0;
  // Ends of stream only the busy sweep's read found, long after they came.
  std::uint64_t endsFoundBySweep = 0;
  // UDP pairs only.
  std::uint64_t datagramsUp = 0;
  std::uint64_t datagramsDown = 0;
  std::uint64_t dropped = 0;      // datagrams received and not passed on
  std::uint64_t unreachable = 0;  // receives the remote's "port unreachable" ended
};

class PairCounters {
 public:
  void Opened() {
    m_open.fetch_add(1, std::memory_order_relaxed);
    m_served.fetch_add(1, std::memory_order_relaxed);
  }
  void Closed() { m_open.fetch_sub(1, std::memory_order_relaxed); }
  void Refused() { m_refused.fetch_add(1, std::memory_order_relaxed); }
  void NotAllowed() { m_notAllowed.fetch_add(1, std::memory_order_relaxed); }
  void RemoteFailed() { m_remoteFailed.fetch_add(1, std::memory_order_relaxed); }
  void AddUp(std::uint64_t n) { m_up.fetch_add(n, std::memory_order_relaxed); }
  void AddDown(std::uint64_t n) { m_down.fetch_add(n, std::memory_order_relaxed); }
  void AcceptFailed() { m_acceptFailures.fetch_add(1, std::memory_order_relaxed); }
  void EndFoundBySweep() { m_endsFoundBySweep.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Open() const { return m_open.load(std::memory_order_relaxed); }

  PairFigures Read() const {
    PairFigures f;
    f.open = m_open.load(std::memory_order_relaxed);
    f.served = m_served.load(std::memory_order_relaxed);
    f.refused = m_refused.load(std::memory_order_relaxed);
    f.notAllowed = m_notAllowed.load(std::memory_order_relaxed);
    f.remoteFailed = m_remoteFailed.load(std::memory_order_relaxed);
    f.bytesUp = m_up.load(std::memory_order_relaxed);
    f.bytesDown = m_down.load(std::memory_order_relaxed);
    f.acceptFailures = m_acceptFailures.load(std::memory_order_relaxed);
    f.endsFoundBySweep = m_endsFoundBySweep.load(std::memory_order_relaxed);
    return f;
  }

 private:
  std::atomic<std::uint64_t> m_open{0}, m_served{0}, m_refused{0}, m_notAllowed{0},
      m_remoteFailed{0}, m_up{0}, m_down{0}, m_acceptFailures{0}, m_endsFoundBySweep{0};
};

// The counters of every local port served so far, kept for the engine's
// life: a pair that restarts on the same port (its remote changed, say) goes
// on counting where it stopped, so no figure ever goes backwards. Its old
// connections, still closing, count down the same gauge. At most one per
// port, so the map stays small. Used from the engine's caller thread only.
class PortCounters {
 public:
  std::shared_ptr<PairCounters> For(std::uint16_t localPort) {
    std::shared_ptr<PairCounters>& c = m_byPort[localPort];
    if (!c)
      c = std::make_shared<PairCounters>();
    return c;
  }

 private:
  std::map<std::uint16_t, std::shared_ptr<PairCounters>> m_byPort;
};

}  // namespace vx::engine
