/*
 * Implements the Linux side of the directory watch: one inotify descriptor watches the directory
 * and one eventfd carries cancellation, and Wait polls both. Each batch of inotify records is read
 * in full and filtered by the file's name, and records for that name also drive the written flag
 * that BeingWritten reports. When the directory itself is removed or moved, Wait closes the
 * inotify descriptor, so Ok turns false and every later Wait returns kFailed; watching again takes
 * a new object.
 */
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "serve/watch/dir_changes.h"

namespace vx {

struct DirChanges::State {
  std::string name;
  int inotify = -1;
  int cancel = -1;  // eventfd
  int error = 0;
  bool written = false;  // IN_MODIFY seen, and no IN_CLOSE_WRITE since
};

DirChanges::DirChanges(const std::filesystem::path& dir, const std::string& fileName)
    : m_state(new State) {
  m_state->name = fileName;
  // Both are non-blocking: the read loop in Wait drains the queue until a read finds nothing left,
  // which needs a descriptor that does not block.
  m_state->cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_state->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // errno is kept in error for Error to report.
  if (m_state->inotify < 0 || m_state->cancel < 0) {
    m_state->error = errno;
    return;
  }
  // IN_ONLYDIR makes the watch fail when dir is not a directory; the SELF bits report the removal
  // or move of the directory itself.
  const uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(m_state->inotify, dir.c_str(), mask) < 0) {
    m_state->error = errno;
    ::close(m_state->inotify);
    m_state->inotify = -1;
  }
}

DirChanges::~DirChanges() {
  if (m_state->inotify >= 0)
    ::close(m_state->inotify);
  if (m_state->cancel >= 0)
    ::close(m_state->cancel);
}

bool DirChanges::Ok() const {
  return m_state->inotify >= 0;
}

int DirChanges::Error() const {
  return m_state->error;
}

void DirChanges::Cancel() {
  if (m_state->cancel >= 0) {
    // The write adds to the eventfd counter, and nothing here reads it back, so the descriptor
    // stays readable and every later Wait returns kCancelled.
    uint64_t one = 1;
    ssize_t n = ::write(m_state->cancel, &one, sizeof one);
    (void)n;
  }
}

bool DirChanges::BeingWritten() const {
  return m_state->written;
}

DirChanges::Result DirChanges::Wait(int timeoutMs) {
  if (!Ok())
    return Result::kFailed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd fds[2] = {{m_state->inotify, POLLIN, 0}, {m_state->cancel, POLLIN, 0}};
    // A time left of zero or less polls without blocking, so pending events are still looked at
    // once. EINTR goes round the loop with whatever time remains.
    int n = ::poll(fds, 2, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0 && errno != EINTR)
      return Result::kFailed;
    // Cancellation is tested before changes, so a cancelled Wait returns kCancelled even with
    // changes pending.
    if (n > 0 && (fds[1].revents & POLLIN))
      return Result::kCancelled;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      // Records vary in length (a header followed by len bytes of null-padded name), so the buffer
      // is aligned for the header and p steps by the header size plus len.
      alignas(inotify_event) char buf[8192];
      bool changed = false, gone = false;
      while (true) {
        // Reads until the queue is empty, so one Wait takes every queued record; a later record
        // for the name can undo the written flag set by an earlier one.
        ssize_t got = ::read(m_state->inotify, buf, sizeof buf);
        if (got <= 0)
          break;
        for (char* p = buf; p < buf + got;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          // IN_IGNORED arrives when the kernel drops the watch, as it does once the directory is
          // deleted.
          if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            gone = true;
          } else if (ev->mask & IN_Q_OVERFLOW) {
            changed = true;            // events were lost: the file may have changed
            m_state->written = false;  // and the close may be among them
          } else if (ev->len > 0 && m_state->name == ev->name) {
            changed = true;
            // Written until closed, or until another file takes the name.
            if (ev->mask & IN_MODIFY)
              m_state->written = true;
            else if (ev->mask &
                     (IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
              m_state->written = false;
          }
          p += sizeof(inotify_event) + ev->len;
        }
      }
      if (gone) {
        // The directory itself went away or moved: this watch is over.
        ::close(m_state->inotify);
        m_state->inotify = -1;
        m_state->error = ENOENT;
        // A change to the file in the same batch is still reported; the next Wait then returns
        // kFailed because Ok is false.
        return changed ? Result::kChanged : Result::kFailed;
      }
      if (changed)
        return Result::kChanged;
    }
    // Records for other names land here, and the loop waits again for what remains of the timeout.
    if (std::chrono::steady_clock::now() >= deadline)
      return Result::kTimeout;
  }
}

}  // namespace vx
