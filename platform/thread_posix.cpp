/*
 * Starts detached threads and sleeps in milliseconds, checking the fault hook first when a rule is
 * armed. The thread's proc and arg travel in a heap Start block: Trampoline copies and frees it,
 * or StartThread frees it if pthread_create fails.
 */
#include <cerrno>
#include <ctime>
#include <pthread.h>

#include "platform/fault_injection.h"
#include "platform/thread.h"

namespace vx {

namespace {

struct Start {
  ThreadProc proc;
  void* arg;
};

void* Trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  start.proc(start.arg);
  return nullptr;
}

}  // namespace

bool StartThread(ThreadProc proc, void* arg) {
  if (fault::Armed() && fault::Check(fault::Call::kThread) != 0)
    return false;
  Start* start = new Start{proc, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, Trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return false;
  }
  return true;
}

void SleepMs(unsigned ms) {
  if (fault::Armed()) {
    std::uint32_t len = ms;
    fault::Check(fault::Call::kSleep, net::kInvalidSocket, &len);
  }
  // For example, ms 1500 gives 1 s and 500000000 ns. nanosleep writes what is left into ts, so an
  // interrupted sleep resumes only for the remainder.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace vx
