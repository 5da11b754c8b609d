/*
 * Recycles splice pipes for one pool: Take reuses the last freed pipe or opens a new non-blocking
 * one, Give keeps an empty pipe while fewer than kKeepFree are free and closes the rest, and Trim,
 * also run on destruction, closes every free pipe.
 */
#include "engine/pipe_pool.h"

#if VEXHOLD_SPLICE
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vx::engine {

namespace {

void Close(const Pipe& p) {
#if VEXHOLD_SPLICE
  ::close(p.readEnd);
  ::close(p.writeEnd);
#else
  (void)p;
#endif
}

}  // namespace

PipePool::~PipePool() {
  Trim();
}

Pipe PipePool::Take() {
  Pipe p;
  if (!m_free.empty()) {
    p = m_free.back();
    m_free.pop_back();
  } else {
#if VEXHOLD_SPLICE
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
      return p;
    p.readEnd = fds[0];
    p.writeEnd = fds[1];
#else
    return p;
#endif
  }
  // Counted only when a valid pipe is handed out; the failed paths above return an invalid pipe
  // and leave the count unchanged.
  ++m_inUse;
  return p;
}

void PipePool::Give(Pipe pipe, bool empty) {
  --m_inUse;
  if (empty && m_free.size() < kKeepFree)
    m_free.push_back(pipe);
  else
    Close(pipe);
}

void PipePool::Trim() {
  for (const Pipe& p : m_free)
    Close(p);
  m_free.clear();
}

}  // namespace vx::engine
