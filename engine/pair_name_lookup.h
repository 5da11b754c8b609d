// The lookups of one pair's remote name. Every connection asks afresh, so a
// changed record is followed; an answer serves every connection that asked
// before it came, so a burst of clients costs one or two lookups. A pair has
// at most kMostInFlight lookups in flight: a second one lets a lookup whose
// query was lost be overtaken, and a name that never answers holds no more
// than that of the pool's threads, however many clients wait for it. Runs on
// the pair's event thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/asio.h"
#include "engine/lookup_pool.h"

namespace vx::engine {

class PairNameLookup : public std::enable_shared_from_this<PairNameLookup> {
 public:
  static constexpr int kMostInFlight = 2;

  PairNameLookup(LookupPool& pool, asio::any_io_executor executor, std::string host,
                 std::uint16_t port);
  PairNameLookup(const PairNameLookup&) = delete;
  PairNameLookup& operator=(const PairNameLookup&) = delete;

  // `answered` runs with the first answer that comes after this call (never
  // within it). Returns the ticket that Forget takes.
  std::uint64_t Ask(LookupPool::Answered answered);
  // The connection waits no longer (it timed out or ended): `answered` is
  // dropped unrun.
  void Forget(std::uint64_t ticket);

 private:
  void OnAnswer(const asio::error_code& ec, const std::vector<asio::ip::tcp::endpoint>& found);

  LookupPool& m_pool;
  asio::any_io_executor m_executor;
  std::string m_host;
  std::uint16_t m_port;
  std::map<std::uint64_t, LookupPool::Answered> m_waiting;  // by ticket, in asking order
  std::uint64_t m_nextTicket = 1;
  int m_inFlight = 0;
};

}  // namespace vx::engine
