/*
 * Starts relay worker threads and stops them through per-slot state shared under g_relayLock.
 * Every start goes through the one global start block. BindStartBlock points it at the slot
 * tables, and StartOneRelay fills it for one relay, runs RelayWorker on it and then waits in
 * ConfirmStart until the worker has moved the slot off RELAY_STOP, so the block is not refilled
 * while it is still being read. Stopping sets RELAY_STOP, and WaitStopped then polls until the
 * slot is RELAY_STOPPED with no acknowledgement pending.
 */
#include "relay/relay_control.h"

#include <cstring>

#include "platform/thread.h"
#include "relay/relay_worker.h"

namespace vx {

namespace {
constexpr unsigned kConfirmPollMs = 50;
// Relaxed ordering is enough because every access in this file is made under g_relayLock, which
// orders them.
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

void BindStartBlock(RelaySlotTables& tables) {
  g_relayStart.slotMap = tables.slotMap;
  g_relayStart.relayState = tables.relayState;
  g_relayStart.connectionCount = tables.connectionCount;
  g_relayStart.ackPending = tables.ackPending;
  g_relayStart.deniedCount = tables.deniedCount;
}

void FillStartBlock(int relayIndex, const RelayEndpoint& endpoint) {
  g_relayStart.relayIndex = relayIndex;
  g_relayStart.localPort = static_cast<std::uint16_t>(endpoint.localPort);
  std::memset(g_relayStart.remoteAddress, 0, sizeof g_relayStart.remoteAddress);
  // The buffer is zeroed first and the copy leaves one byte to spare, so the name always ends in
  // NUL. A longer name is cut to the buffer size minus one.
  std::strncpy(g_relayStart.remoteAddress, endpoint.remoteAddress.c_str(),
               sizeof g_relayStart.remoteAddress - 1);
  g_relayStart.remotePort = static_cast<std::uint16_t>(endpoint.remotePort);
  g_relayStart.hasListenAddress = endpoint.bind.has_value();
  g_relayStart.listenAddress = net::IpEndpoint{};
  if (endpoint.bind) {
    g_relayStart.listenAddress.v6 = endpoint.bind->family == IpAddress::Family::V6;
    std::memcpy(g_relayStart.listenAddress.bytes, endpoint.bind->bytes.data(),
                sizeof g_relayStart.listenAddress.bytes);
  }
  // The listen port is always the relay's local port, whether or not a bind address was given.
  g_relayStart.listenAddress.port = g_relayStart.localPort;
  g_relayStart.allow = endpoint.allow ? &*endpoint.allow : nullptr;
}

void ConfirmStart(RelaySlotTables& tables, int relayIndex) {
  for (;;) {
    {
      LockGuard guard(g_relayLock);
      const int slot = tables.slotMap[relayIndex].load(kRelaxed);
      if (tables.relayState[slot].load(kRelaxed) != RELAY_STOP) {
        tables.relayState[slot].store(RELAY_STOPPED, kRelaxed);
        // Until the relay answers, the -1 does not mean "ended".
        tables.ackPending[slot].store(1, kRelaxed);
        return;
      }
    }
    SleepMs(kConfirmPollMs);
  }
}

bool StartOneRelay(RelaySlotTables& tables, int relayIndex, const RelayEndpoint& endpoint) {
  FillStartBlock(relayIndex, endpoint);
  if (!StartThread(RelayWorker, &g_relayStart)) {
    LockGuard guard(g_relayLock);
    tables.relayState[tables.slotMap[relayIndex].load(kRelaxed)].store(RELAY_STOPPED, kRelaxed);
    return false;
  }
  ConfirmStart(tables, relayIndex);
  g_relayStart.allow = nullptr;  // the relay has its own copy now
  return true;
}

void RequestStopLocked(RelaySlotTables& tables, int slot) {
  // Skips only a slot that is fully stopped and acknowledged; a slot still waiting for its
  // worker's answer is told to stop.
  if (tables.relayState[slot].load(kRelaxed) != RELAY_STOPPED ||
      tables.ackPending[slot].load(kRelaxed) != 0) {
    tables.relayState[slot].store(RELAY_STOP, kRelaxed);
  }
}

void RequestStop(RelaySlotTables& tables, int slot) {
  LockGuard guard(g_relayLock);
  RequestStopLocked(tables, slot);
}

void WaitStopped(RelaySlotTables& tables, int slot, unsigned pollMs) {
  for (;;) {
    {
      LockGuard guard(g_relayLock);
      if (tables.relayState[slot].load(kRelaxed) == RELAY_STOPPED &&
          tables.ackPending[slot].load(kRelaxed) == 0) {
        return;
      }
    }
    SleepMs(pollMs);
  }
}

}  // namespace vx
