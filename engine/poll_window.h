// How long an event thread keeps looking for events before it sleeps. Waking
// a sleeping thread costs tens of microseconds on a virtual machine, so a
// reply that comes back soon is cheaper to wait for awake; but looking costs
// a core. The window follows the gaps it sees: it grows while events come
// back within the limit after the thread gave up, and halves after every
// quiet spell longer than the limit, down to sleeping at once.
#pragma once

#include <chrono>

namespace vx::engine {

class PollWindow {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit PollWindow(Duration limit);

  Duration Current() const { return m_current; }
  // After a spell without events that ended with a sleep: `idle` runs from
  // the last event before it to the first after it.
  void AfterIdle(Duration idle);

 private:
  Duration m_limit;
  Duration m_current{0};
};

// Bulk gains nothing from a quicker wake-up: the buffers on the way hold
// what comes meanwhile, and looking would only burn the core between its
// bursts, which come at the pace of whoever sends them (a sender sharing its
// core comes back after the scheduler's turn, milliseconds later). For this
// long after events that moved bulk the thread sleeps at once; the window
// stays as it is for the traffic that follows.
inline constexpr std::chrono::milliseconds kNoLookAfterBulk{5};
void NoteBulkMoved();
// Whether bulk moved on this thread since the last call.
bool TakeBulkMoved();

}  // namespace vx::engine
