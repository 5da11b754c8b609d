// Linux: name lookups answered by a DNS server of the test's own, so that one
// name can be made to hang and another not to exist. It takes namespaces of
// the process's own, which need the privilege to make them (root, as in CI).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

// In a child (one thread, before any lookup): a network namespace of its own
// with its loopback up, and resolver files of its own, written into `folder`:
// /etc/hosts holds `hostsText`, names are looked for there and then asked of
// the server below (each query sent once and waited for up to 30 s). False
// when the system does not allow it.
bool SeePrivateDns(const std::string& folder, const std::string& hostsText);

// A DNS server on 127.0.0.1:53 (UDP), on a thread of its own. A name of
// `addresses` has that IPv4 address and no other; a name it does not know
// does not exist. Queries for a name of `held` get no answer until that name
// is released.
class LoopbackDnsServer {
 public:
  LoopbackDnsServer(std::map<std::string, std::string> addresses, std::set<std::string> held);
  ~LoopbackDnsServer();
  LoopbackDnsServer(const LoopbackDnsServer&) = delete;
  LoopbackDnsServer& operator=(const LoopbackDnsServer&) = delete;

  bool Listening() const { return m_socket >= 0; }
  // Queries so far for `name` (each address family asks once), answered or not.
  int Queries(const std::string& name);
  // Answers the queries held for `name`, and every later one at once.
  void Release(const std::string& name);

 private:
  struct Query {
    std::vector<unsigned char> packet;
    std::vector<unsigned char> peer;  // the asker's sockaddr
  };
  void Serve();
  void Answer(const Query& q);

  std::map<std::string, std::string> m_addresses;
  int m_socket = -1;
  int m_wake = -1;  // eventfd: stop
  std::mutex m_mutex;
  std::set<std::string> m_held;
  std::map<std::string, int> m_queries;
  std::map<std::string, std::vector<Query>> m_waiting;
  std::thread m_thread;
};

}  // namespace vx::test
