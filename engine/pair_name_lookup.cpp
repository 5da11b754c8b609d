#include "engine/pair_name_lookup.h"

namespace vx::engine {

using asio::ip::tcp;

PairNameLookup::PairNameLookup(LookupPool& pool, asio::any_io_executor executor, std::string host,
                               std::uint16_t port)
    : m_pool(pool), m_executor(std::move(executor)), m_host(std::move(host)), m_port(port) {}

std::uint64_t PairNameLookup::Ask(LookupPool::Answered answered) {
  const std::uint64_t ticket = m_nextTicket++;
  m_waiting.emplace(ticket, std::move(answered));
  if (m_inFlight < kMostInFlight) {
    ++m_inFlight;
    // Weak: the answer may come after the pair has gone.
    m_pool.Look(m_host, m_port, m_executor,
                [weak = std::weak_ptr<PairNameLookup>(shared_from_this())](
                    const asio::error_code& ec, const std::vector<tcp::endpoint>& found) {
                  if (auto self = weak.lock())
                    self->OnAnswer(ec, found);
                });
  }
  return ticket;
}

void PairNameLookup::Forget(std::uint64_t ticket) {
  m_waiting.erase(ticket);
}

void PairNameLookup::OnAnswer(const asio::error_code& ec, const std::vector<tcp::endpoint>& found) {
  --m_inFlight;
  // Those who asked before this answer came, one at a time: what one of them
  // does (ending, asking again) never disturbs the others.
  const std::uint64_t end = m_nextTicket;
  while (!m_waiting.empty() && m_waiting.begin()->first < end) {
    auto node = m_waiting.extract(m_waiting.begin());
    node.mapped()(ec, found);
  }
}

}  // namespace vx::engine
