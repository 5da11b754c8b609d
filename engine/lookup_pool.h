// Host-name lookups on threads of the engine's own. The system's resolver
// blocks, and a name whose server never answers holds its thread until the
// resolver gives up, so no lookup may wait behind another: each lookup takes
// a thread of its own, started when none is idle and ended after a while
// without work. Their number is bounded (kMostThreads); a pair has at most a
// couple of lookups in flight (PairNameLookup), so the bound is reached only
// when dozens of pairs' names hang at once, and lookups then wait in the
// order they were asked for. Called from any event thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/asio.h"

namespace vx::engine {

class LookupPool {
 public:
  static constexpr std::size_t kMostThreads = 64;

  using Answered =
      std::function<void(const asio::error_code&, const std::vector<asio::ip::tcp::endpoint>&)>;

  LookupPool();
  ~LookupPool();  // Stop()
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // Looks `host` up on a thread of the pool and posts `answered` with its
  // addresses (port `port`) or its error to `executor`. After a Stop,
  // `answered` may be destroyed unrun on any thread, so it must own nothing
  // that belongs to an event thread (a weak reference is fine).
  void Look(const std::string& host, std::uint16_t port, const asio::any_io_executor& executor,
            Answered answered);
  // From now on no answer is posted: called before the event threads'
  // contexts go. A lookup still in the system's resolver ends on its own;
  // its thread holds nothing of the engine's.
  void Stop();

 private:
  struct Shared;
  static void Serve(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace vx::engine
