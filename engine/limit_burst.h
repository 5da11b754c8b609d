// A run of refusals over a limit, told twice however long it lasts: its first
// refusal at once, and how many there were once none has come for a second.
// Runs on one event thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "engine/asio.h"

namespace vx::engine {

class LimitBurst : public std::enable_shared_from_this<LimitBurst> {
 public:
  using Began = std::function<void()>;
  using Ended = std::function<void(unsigned long long refused)>;
  LimitBurst(const asio::any_io_executor& executor, Began began, Ended ended);

  void Refused();
  // No more reports, not even the end of a burst under way.
  void Cancel();

 private:
  using Clock = std::chrono::steady_clock;
  void WaitForQuiet(Clock::time_point until);
  void OnTimer();

  asio::steady_timer m_timer;
  Began m_began;
  Ended m_ended;
  bool m_inBurst = false;
  bool m_cancelled = false;
  unsigned long long m_refused = 0;
  Clock::time_point m_lastRefusal;
};

}  // namespace vx::engine
