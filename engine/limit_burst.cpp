/*
 * Reports a run of refusals twice: the began callback on its first refusal, and the ended callback
 * with the count once a second passes without one. Refused stamps the time and count. One timer,
 * re-armed to the last refusal plus the quiet span, ends the burst. Cancel silences both.
 */
#include "engine/limit_burst.h"

namespace vx::engine {

namespace {

// A burst is over after this long without a refusal.
constexpr std::chrono::seconds kBurstQuiet{1};

}  // namespace

LimitBurst::LimitBurst(const asio::any_io_executor& executor, Began began, Ended ended)
    : m_timer(executor), m_began(std::move(began)), m_ended(std::move(ended)) {}

void LimitBurst::Refused() {
  if (m_cancelled)
    return;
  m_lastRefusal = Clock::now();
  ++m_refused;
  if (m_inBurst)
    return;
  m_inBurst = true;
  // The increment above added onto the previous burst's total, so the new burst restarts at one.
  m_refused = 1;
  m_began();
  WaitForQuiet(m_lastRefusal + kBurstQuiet);
}

void LimitBurst::Cancel() {
  m_cancelled = true;
  m_timer.cancel();
}

void LimitBurst::WaitForQuiet(Clock::time_point until) {
  m_timer.expires_at(until);
  // The captured shared pointer keeps the object alive until the wait completes, so it must be
  // owned by a shared_ptr.
  m_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec && !self->m_cancelled)
      self->OnTimer();
  });
}

void LimitBurst::OnTimer() {
  // Later refusals moved the deadline. For example, with the last refusal at 0.7s, the timer fires
  // at 1.0s and waits again until 1.7s.
  if (Clock::now() - m_lastRefusal < kBurstQuiet) {
    WaitForQuiet(m_lastRefusal + kBurstQuiet);
    return;
  }
  m_inBurst = false;
  m_ended(m_refused);
}

}  // namespace vx::engine
