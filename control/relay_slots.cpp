/*
 * Keeps track of which relay index serves which section. It looks up the index that serves a
 * section or a free index, retires relays whose sections the file no longer counts, and starts one
 * section's relay. Writes to slotMap and the per-slot counters are made under g_relayLock, while
 * lookups only load the atomics.
 */
#include "control/relay_slots.h"

#include <vector>

#include "relay/relay_control.h"

namespace vx {

int RelayIndexOf(const RelaySlotTables& tables, int section) {
  if (!IsPairIndex(section))
    return 0;
  // Prefer the unmoved index: it is the usual case.
  if (tables.slotMap[section].load() == section)
    return section;
  // A relay that a Delete moved is found by scanning every index; for example, slotMap[5] == 3
  // gives 5 for section 3.
  for (int t = 1; t <= kMaxPairs; ++t) {
    if (tables.slotMap[t].load() == section)
      return t;
  }
  return 0;
}

int FreeRelayIndex(const RelaySlotTables& tables, int preferred) {
  if (IsPairIndex(preferred) && tables.slotMap[preferred].load() == 0)
    return preferred;
  for (int t = 1; t <= kMaxPairs; ++t) {
    if (tables.slotMap[t].load() == 0)
      return t;
  }
  return 0;
}

void RetireRelaysAbove(RelaySlotTables& tables, int count) {
  // A negative count, such as the -1 default for a count that cannot be read, retires every relay.
  if (count < 0)
    count = 0;
  std::vector<int> indices;
  for (int t = 1; t <= kMaxPairs; ++t) {
    const int k = tables.slotMap[t].load();
    if (k > count && IsPairIndex(k))
      indices.push_back(t);
  }
  if (indices.empty())
    return;
  {
    // All stops are requested under one lock before any is awaited, so the relays wind down
    // together instead of one after another.
    LockGuard guard(g_relayLock);
    for (int t : indices)
      RequestStopLocked(tables, tables.slotMap[t].load());
  }
  for (int t : indices) {
    WaitStopped(tables, tables.slotMap[t].load(), kEditStopPollMs);
    LockGuard guard(g_relayLock);
    // The index is freed only after its relay has stopped, so FreeRelayIndex cannot hand it to a
    // new relay while the old one still runs.
    tables.slotMap[t] = 0;
  }
}

namespace {

void MarkNotStarted(RelaySlotTables& tables, int relayIndex, int section) {
  LockGuard guard(g_relayLock);
  // A pair that does not start still holds its index, so RelayIndexOf finds it and a later restart
  // reuses that index.
  tables.slotMap[relayIndex] = section;
  tables.relayState[section] = RELAY_STOPPED;
  tables.connectionCount[section] = 0;
  tables.ackPending[section] = 0;
  tables.deniedCount[section] = 0;
}

}  // namespace

SectionStart StartSectionRelay(RelaySlotTables& tables, const MappingStore& store, int relayIndex,
                               int section, PairOptionProblem* problem) {
  if (!IsPairIndex(relayIndex) || !IsPairIndex(section))
    return SectionStart::kThreadFailed;
  // One read: the endpoint and the options from the same version of the file.
  const MappingSnapshot file = store.Load();
  const StoredMapping stored = file.ReadMappingEntry(section, -1, 16);
  const std::optional<PairOptions> options =
      ReadPairOptions(file.ReadPairOptionTexts(section), problem);
  if (!options || !options->enabled) {
    MarkNotStarted(tables, relayIndex, section);
    return options ? SectionStart::kDisabled : SectionStart::kRefused;
  }
  {
    LockGuard guard(g_relayLock);
    tables.slotMap[relayIndex] = section;
    tables.relayState[section] = RELAY_STOP;
    tables.deniedCount[section] = 0;
  }
  RelayEndpoint endpoint;
  endpoint.localPort = stored.localPort;
  endpoint.remoteAddress = stored.remoteIp;
  endpoint.remotePort = stored.remotePort;
  endpoint.bind = options->bind;
  endpoint.allow = options->allow;
  return StartOneRelay(tables, relayIndex, endpoint) ? SectionStart::kStarted
                                                     : SectionStart::kThreadFailed;
}

void ResetSlotMap(RelaySlotTables& tables) {
  LockGuard guard(g_relayLock);
  for (int i = 0; i < kSlotCount; ++i)
    tables.slotMap[i] = i;
}

}  // namespace vx
