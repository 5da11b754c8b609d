// What an event thread's busy-poll loop did, counted by the thread itself: a
// test tells a thread that rests from one that keeps looking for events by
// these counts, which do not change with the machine's speed. One writer per
// count (its event thread), so adding is a plain load and store.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx::engine {

class ActivityCount {
 public:
  void Add() { m_n.store(m_n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  std::uint64_t Read() const { return m_n.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> m_n{0};
};

struct LoopActivity {
  std::uint64_t wakeUps = 0;  // sleeps that an event ended
  // Rounds of events after which the thread looked for more instead of sleeping.
  std::uint64_t looks = 0;
  std::uint64_t yields = 0;  // looks that found nothing and let others go first

  LoopActivity& operator+=(const LoopActivity& o) {
    wakeUps += o.wakeUps;
    looks += o.looks;
    yields += o.yields;
    return *this;
  }
};

struct LoopCounters {
  ActivityCount wakeUps, looks, yields;

  LoopActivity Read() const {
    LoopActivity a;
    a.wakeUps = wakeUps.Read();
    a.looks = looks.Read();
    a.yields = yields.Read();
    return a;
  }
};

}  // namespace vx::engine
