/*
 * Gives a child a network namespace of its own, whose resolver asks a UDP DNS server on loopback
 * about every name its own hosts file lacks, and runs that server. SeePrivateDns writes the hosts,
 * resolv.conf and nsswitch.conf files into a folder, enters a new network namespace, brings its
 * loopback up and puts the files in place of the system ones. LoopbackDnsServer reads queries on a
 * thread of its own. Queries for held names are parked in m_waiting under m_mutex until Release
 * hands them to Answer on the caller's thread; other queries are answered at once. The destructor
 * stops the thread through an eventfd.
 */
#include "tests/support/private_dns.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>

#include "tests/support/private_hosts.h"
#include "tests/support/temp_dir.h"

namespace vx::test {

namespace {

bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return up;
}

// The system's name service switch with hosts from the hosts file, then DNS:
// nothing else (a cache daemon, multicast names) answers for the test.
std::string NsswitchFilesThenDns() {
  // Every other line is copied; when the file cannot be read, the result is the hosts line alone.
  std::ifstream in("/etc/nsswitch.conf");
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind("hosts:", 0) != 0)
      text += line + "\n";
  }
  return text + "hosts: files dns\n";
}

// A query's name (lower case, dotted) and the end of its question, or an
// empty name when the packet is not one question.
std::string QuestionName(const std::vector<unsigned char>& p, std::size_t* end) {
  // Bytes 4 and 5 hold the question count, which must be exactly 1; the labels start at byte 12,
  // after the header.
  if (p.size() < 12 || p[4] != 0 || p[5] != 1)
    return {};
  std::string name;
  std::size_t at = 12;
  while (at < p.size() && p[at] != 0) {
    const std::size_t n = p[at];
    // Lengths above 63 include compression pointers, which this parser does not follow, so the
    // packet is rejected.
    if (n > 63 || at + 1 + n > p.size())
      return {};
    if (!name.empty())
      name += '.';
    for (std::size_t i = 0; i < n; ++i)
      name += static_cast<char>(std::tolower(p[at + 1 + i]));
    at += 1 + n;
  }
  // Example: "a.b" is encoded as 1 'a' 1 'b' 0 from byte 12, so the loop stops on the zero byte at
  // 16 and `end` becomes 21, with the type at 17–18 and the class at 19–20.
  if (at + 5 > p.size())
    return {};
  *end = at + 5;  // the root label, the type and the class
  return name;
}

}  // namespace

bool SeePrivateDns(const std::string& folder, const std::string& hostsText) {
  const std::string hosts = folder + "/hosts", resolv = folder + "/resolv.conf",
                    nsswitch = folder + "/nsswitch.conf";
  WriteBytes(hosts, hostsText);
  WriteBytes(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  WriteBytes(nsswitch, NsswitchFilesThenDns());
  // The files are written before the namespace is entered; the && chain stops at the first failing
  // step and gives false.
  return ::unshare(CLONE_NEWNET) == 0 && LoopbackUp() &&
         SeeFilesInstead({{hosts, "/etc/hosts"},
                          {resolv, "/etc/resolv.conf"},
                          {nsswitch, "/etc/nsswitch.conf"}});
}

LoopbackDnsServer::LoopbackDnsServer(std::map<std::string, std::string> addresses,
                                     std::set<std::string> held)
    : m_addresses(std::move(addresses)), m_held(std::move(held)) {
  m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  m_wake = ::eventfd(0, EFD_CLOEXEC);
  // If the eventfd or the bind fails, the socket is closed, so Listening() is false and no thread
  // starts; binding port 53 needs the privilege to use ports below 1024.
  if (m_socket >= 0 &&
      (m_wake < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)) {
    ::close(m_socket);
    m_socket = -1;
  }
  if (m_socket >= 0)
    m_thread = std::thread([this] { Serve(); });
}

LoopbackDnsServer::~LoopbackDnsServer() {
  // Only a started thread is signalled: the write makes poll report the eventfd, and Serve returns
  // before join.
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;  // an eventfd's counter takes it at once
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
  }
  if (m_socket >= 0)
    ::close(m_socket);
  if (m_wake >= 0)
    ::close(m_wake);
}

int LoopbackDnsServer::Queries(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_queries.find(name);
  return it == m_queries.end() ? 0 : it->second;
}

void LoopbackDnsServer::Release(const std::string& name) {
  std::vector<Query> waiting;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.erase(name);
    // Swapping under the lock and answering after it keeps the lock free while sending; a query
    // that arrives after the erase is answered at once by Serve.
    waiting.swap(m_waiting[name]);
  }
  for (const Query& q : waiting)
    Answer(q);
}

void LoopbackDnsServer::Serve() {
  pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
  for (;;) {
    // A poll error or any event on the eventfd ends the loop; it is checked before the socket, so
    // a stop wins over pending queries.
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
      return;
    Query q;
    // A datagram longer than 512 bytes is cut to that size.
    q.packet.resize(512);
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    const ssize_t n = ::recvfrom(m_socket, q.packet.data(), q.packet.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (n <= 0)
      continue;
    q.packet.resize(static_cast<std::size_t>(n));
    const auto* peerBytes = reinterpret_cast<const unsigned char*>(&peer);
    // The asker's address is kept as raw bytes of its real length, so sendto can reply later, even
    // from Release.
    q.peer.assign(peerBytes, peerBytes + peerSize);
    std::size_t end = 0;
    const std::string name = QuestionName(q.packet, &end);
    if (name.empty())
      continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Every parsed query is counted, held or not, before the held check.
      ++m_queries[name];
      if (m_held.count(name) != 0) {
        m_waiting[name].push_back(std::move(q));
        continue;
      }
    }
    Answer(q);
  }
}

void LoopbackDnsServer::Answer(const Query& q) {
  std::size_t end = 0;
  const std::string name = QuestionName(q.packet, &end);
  // The two bytes at end - 4 and end - 3 are the question's type, big-endian.
  const std::uint16_t type = static_cast<std::uint16_t>(q.packet[end - 4] << 8 | q.packet[end - 3]);
  auto known = m_addresses.find(name);
  in_addr address{};
  // Only an A question (type 1) for a known name whose address parses gets a record. A known name
  // asked for another type gets an empty answer without error; an unknown name gets the
  // no-such-name code.
  const bool answered = known != m_addresses.end() && type == 1 &&
                        ::inet_pton(AF_INET, known->second.c_str(), &address) == 1;
  // The question as asked, then the one address, if any.
  std::vector<unsigned char> r(q.packet.begin(), q.packet.begin() + static_cast<long>(end));
  r[2] = static_cast<unsigned char>(0x80 | (q.packet[2] & 0x01));  // an answer; recursion asked
  r[3] = known == m_addresses.end() ? 0x83 : 0x80;                 // recursion had; no such name
  // The question count copied from the query stays 1; the answer count becomes 1 or 0, and the
  // authority and additional counts are cleared.
  r[6] = 0;
  r[7] = answered ? 1 : 0;
  r[8] = r[9] = r[10] = r[11] = 0;
  if (answered) {
    const unsigned char record[] = {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};  // A, IN, TTL 0
    r.insert(r.end(), record, record + sizeof record);
    // inet_pton left the address in network byte order, so its four bytes are appended as they
    // are.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    r.insert(r.end(), bytes, bytes + 4);
  }
  ::sendto(m_socket, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(q.peer.data()),
           static_cast<socklen_t>(q.peer.size()));
}

}  // namespace vx::test
