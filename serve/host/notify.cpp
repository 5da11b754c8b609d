/*
 * Sends readiness states to the notify socket and tells the one registered ReadinessListener when
 * the server is ready or stopping. The listener is called before the datagram is sent.
 */
#include "serve/host/notify.h"

#include <atomic>
#include <chrono>

namespace vx {

namespace {

// Atomic so the listener can be set on one thread while another notifies; null means no listener.
std::atomic<ReadinessListener*> g_listener{nullptr};

void Send(const std::string& state) {
  SendNotifySocket(NotifyMessage(state));
}

}  // namespace

void SetReadinessListener(ReadinessListener* listener) {
  g_listener.store(listener);
}

std::string NotifyMessage(const std::string& state) {
  // Only RELOADING=1 gets the clock appended; every other state is sent exactly as given.
  if (state != "RELOADING=1")
    return state;
  auto usec = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
  return state + "\nMONOTONIC_USEC=" + std::to_string(usec);
}

void NotifyReady() {
  if (ReadinessListener* l = g_listener.load())
    l->OnReady();
  Send("READY=1");
}

void NotifyReloading() {
  Send("RELOADING=1");
}

// A finished reload sends READY=1 again but does not call the listener's OnReady.
void NotifyReloaded() {
  Send("READY=1");
}

void NotifyStopping() {
  if (ReadinessListener* l = g_listener.load())
    l->OnStopping();
  Send("STOPPING=1");
}

}  // namespace vx
