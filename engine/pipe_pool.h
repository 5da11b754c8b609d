// Pipes that let bulk bytes go from one socket to the other inside the
// kernel (Linux splice), without the copy into the process and back out.
// Like the transfer buffers, a direction holds a pipe only while bytes pass,
// and each event thread has a pool of its own, used by that thread alone.
// Where the system has no splice, no pipe is ever given and every byte goes
// through a buffer.
#pragma once

#include <cstddef>
#include <vector>

#if defined(__linux__)
#define VEXHOLD_SPLICE 1
#else
#define VEXHOLD_SPLICE 0
#endif

namespace vx::engine {

struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
  bool Valid() const { return readEnd >= 0; }
};

class PipePool {
 public:
  // Pipes beyond this many free ones are closed: each holds two descriptors.
  static constexpr std::size_t kKeepFree = 16;

  PipePool() = default;
  ~PipePool();
  PipePool(const PipePool&) = delete;
  PipePool& operator=(const PipePool&) = delete;

  // A pipe, or an invalid one when the system gives none (out of
  // descriptors or memory, or no splice here): the bytes then go through a
  // buffer instead.
  Pipe Take();
  // An empty pipe serves again; one that still holds bytes is closed.
  void Give(Pipe pipe, bool empty);
  // Closes the free pipes, whose descriptors are wanted elsewhere.
  void Trim();
  std::size_t InUse() const { return m_inUse; }

 private:
  std::vector<Pipe> m_free;
  std::size_t m_inUse = 0;
};

// One pipe held while bytes pass through it, with the count of bytes in it.
class PooledPipe {
 public:
  explicit PooledPipe(PipePool& pool) : m_pool(pool) {}
  ~PooledPipe() { Release(); }
  PooledPipe(const PooledPipe&) = delete;
  PooledPipe& operator=(const PooledPipe&) = delete;

  // Takes a pipe if none is held; false when the system gives none.
  bool Hold() {
    if (!m_pipe.Valid())
      m_pipe = m_pool.Take();
    return m_pipe.Valid();
  }
  const Pipe& Get() const { return m_pipe; }
  void Release() {
    if (m_pipe.Valid())
      m_pool.Give(m_pipe, held == 0);
    m_pipe = Pipe();
    held = 0;
  }

  std::size_t held = 0;  // bytes in the pipe, still to be written

 private:
  PipePool& m_pool;
  Pipe m_pipe;
};

}  // namespace vx::engine
