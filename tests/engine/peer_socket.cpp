/*
 * Implements the loopback test peers and the engine event recorder used by the engine tests.
 * PeerSocket runs its own io_context on the caller's thread: each call starts one asynchronous
 * operation whose handler sets local flags, and RunUntil drives the context until that flag is set
 * or the deadline passes. ScriptedBackend instead runs its io_context on a thread started by its
 * constructor; connections are shared between handlers through shared_ptr, the test thread reads
 * their state under m_mutex, and socket actions are handed to that thread through OnThread.
 * SilentRemote fills a listener's queue with PeerSocket connections, and RecordingEvents turns
 * each engine callback into a prefixed text line kept under a mutex.
 */
#include "tests/engine/peer_socket.h"

#include <future>

namespace vx::test {

tcp::endpoint Local4(std::uint16_t port) {
  return tcp::endpoint(asio::ip::address_v4::loopback(), port);
}

// --- PeerSocket ---

PeerSocket::PeerSocket() : m_socket(m_context) {}

PeerSocket::~PeerSocket() {
  asio::error_code ignored;
  m_socket.close(ignored);
}

// restart() is needed because run calls leave the context stopped once it runs out of work. On a
// time-out the pending operation is cancelled and the context run dry, so its handler, which
// writes the caller's stack locals, fires with operation_aborted before those locals go away; the
// result is false even if that handler then sets done.
bool PeerSocket::RunUntil(const bool& done, Ms timeout) {
  m_context.restart();
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  while (!done && std::chrono::steady_clock::now() < deadline)
    m_context.run_one_until(deadline);
  if (done)
    return true;
  asio::error_code ignored;
  m_socket.cancel(ignored);
  m_context.restart();
  m_context.run();
  return false;
}

bool PeerSocket::Connect(const tcp::endpoint& to, Ms timeout) {
  bool done = false;
  asio::error_code result;
  m_socket.async_connect(to, [&](const asio::error_code& ec) {
    result = ec;
    done = true;
  });
  if (!RunUntil(done, timeout) || result) {
    // If the handler never ran the failure is recorded as timed_out, otherwise as the connect's
    // own error; the socket is closed so a later Connect starts from a closed socket.
    m_connectError = done ? result : asio::error::timed_out;
    asio::error_code ignored;
    m_socket.close(ignored);
    return false;
  }
  // Sends at once, so any wait for a delayed acknowledgement is the relay's.
  asio::error_code ignored;
  m_socket.set_option(tcp::no_delay(true), ignored);
  return true;
}

bool PeerSocket::Send(const std::string& data, Ms timeout) {
  bool done = false;
  asio::error_code result;
  asio::async_write(m_socket, asio::buffer(data), [&](const asio::error_code& ec, std::size_t) {
    result = ec;
    done = true;
  });
  return RunUntil(done, timeout) && !result;
}

bool PeerSocket::Receive(std::size_t n, std::string* out, Ms timeout) {
  // The buffer is sized first because async_read completes only once all n bytes have arrived or
  // an error ends it; on failure *out can hold zeros past the bytes that did arrive.
  out->assign(n, '\0');
  bool done = false;
  asio::error_code result;
  asio::async_read(m_socket, asio::buffer(&(*out)[0], n),
                   [&](const asio::error_code& ec, std::size_t) {
                     result = ec;
                     done = true;
                   });
  return RunUntil(done, timeout) && !result;
}

// Each pass reads one chunk with whatever time is left: with a 5000 ms timeout, a first read that
// takes 1200 ms leaves 3800 ms for the next. Bytes of a read are appended before its error is
// checked, so the returned end is kEof for an orderly close, kReset for any other error, and kOpen
// when time runs out.
PeerEnd PeerSocket::ReadToEnd(std::string* rest, Ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return PeerEnd::kOpen;
    bool done = false;
    asio::error_code result;
    std::size_t got = 0;
    m_socket.async_read_some(asio::buffer(buf), [&](const asio::error_code& ec, std::size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    if (!RunUntil(done, left))
      return PeerEnd::kOpen;
    if (rest != nullptr)
      rest->append(buf, got);
    if (result == asio::error::eof)
      return PeerEnd::kEof;
    if (result)
      return PeerEnd::kReset;
  }
}

// Any completion of the one-byte read, whether data, EOF or an error, means the connection did not
// stay quiet; otherwise the read is cancelled and drained so its handler runs before `done` leaves
// scope.
bool PeerSocket::StaysQuiet(Ms period) {
  char c;
  bool done = false;
  m_socket.async_read_some(asio::buffer(&c, 1),
                           [&](const asio::error_code&, std::size_t) { done = true; });
  m_context.restart();
  m_context.run_for(period);
  if (done)
    return false;
  asio::error_code ignored;
  m_socket.cancel(ignored);
  m_context.restart();
  m_context.run();
  return true;
}

void PeerSocket::ShutdownSend() {
  asio::error_code ignored;
  m_socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void PeerSocket::Reset() {
  asio::error_code ignored;
  // Linger on with a zero time makes close send a reset instead of a FIN.
  m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
  m_socket.close(ignored);
}

// --- ScriptedBackend ---

struct ScriptedBackend::Conn {
  explicit Conn(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  // Only one read is in flight per connection, and in echo mode the next read starts only after
  // the write from this buffer has finished, so echoed bytes are never overwritten.
  char buffer[65536];
  std::string flood;
  std::string received;          // under the backend's mutex
  PeerEnd end = PeerEnd::kOpen;  // under the backend's mutex
  // Atomic because the completion handler adds to it on the backend thread without the mutex while
  // Flooded() loads it from the test thread.
  std::atomic<std::uint64_t> flooded{0};
  int writing = 0;  // Send()s still in progress (backend thread only)
  // Set by ShutdownSend while writes are pending; the last write to complete then shuts down
  // sending.
  bool shutdownAfterWrites = false;
};

// The acceptor is bound and listening before the thread starts, so Port() is valid once the
// constructor returns, and Accept() is queued first so the context has work and run() does not
// return at once.
ScriptedBackend::ScriptedBackend(Mode mode, const tcp::endpoint& at)
    : m_mode(mode), m_acceptor(m_context) {
  m_acceptor.open(at.protocol());
  m_acceptor.bind(at);
  m_acceptor.listen(tcp::acceptor::max_listen_connections);
  m_port = m_acceptor.local_endpoint().port();
  Accept();
  m_thread = std::thread([this] { m_context.run(); });
}

// stop() makes run() return; the join must come before the members the thread uses are destroyed.
ScriptedBackend::~ScriptedBackend() {
  m_context.stop();
  m_thread.join();
}

// The caller blocks until f has run on the backend thread, which is why f may capture the caller's
// locals by reference; calling this from the backend thread itself would wait forever.
template <typename F>
void ScriptedBackend::OnThread(F f) {
  std::promise<void> finished;
  auto done = finished.get_future();
  asio::post(m_context, [&] {
    f();
    finished.set_value();
  });
  done.wait();
}

void ScriptedBackend::Accept() {
  m_acceptor.async_accept([this](const asio::error_code& ec, tcp::socket s) {
    if (ec)
      return;
    asio::error_code ignored;
    s.set_option(tcp::no_delay(true), ignored);
    // The connection is stored before the accepted count rises, so once WaitAccepted sees n the
    // first n indexes are there for Received, End and Send.
    auto c = std::make_shared<Conn>(std::move(s));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_conns.push_back(c);
    }
    m_accepted.fetch_add(1);
    ReadMore(c);
    if (m_mode == kFlood) {
      c->flood = Flooding(65536);
      FloodMore(c);
    }
    Accept();
  });
}

// Only the first end is recorded; an aborted read, as after Reset(i) closes the socket, records
// nothing and leaves End(i) at kOpen. Echo mode writes back exactly the n bytes read and reads
// again only after that write succeeds; sink and flood modes read again at once.
void ScriptedBackend::ReadMore(const std::shared_ptr<Conn>& c) {
  c->socket.async_read_some(
      asio::buffer(c->buffer), [this, c](const asio::error_code& ec, std::size_t n) {
        if (ec == asio::error::operation_aborted)
          return;
        if (ec) {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (c->end == PeerEnd::kOpen)
            c->end = ec == asio::error::eof ? PeerEnd::kEof : PeerEnd::kReset;
          return;
        }
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          c->received.append(c->buffer, n);
        }
        if (m_mode != kEcho) {
          ReadMore(c);
          return;
        }
        asio::async_write(c->socket, asio::buffer(c->buffer, n),
                          [this, c](const asio::error_code& wec, std::size_t) {
                            if (!wec)
                              ReadMore(c);
                          });
      });
}

// n = 100000 appends the block twice (131072 bytes) and cuts it to 100000; n = 0 gives an empty
// string.
std::string ScriptedBackend::Flooding(std::size_t n) {
  // One block, sent again and again.
  const std::string block = Pattern(65536, 99);
  std::string bytes;
  while (bytes.size() < n)
    bytes += block;
  bytes.resize(n);
  return bytes;
}

void ScriptedBackend::FloodMore(const std::shared_ptr<Conn>& c) {
  asio::async_write(c->socket, asio::buffer(c->flood),
                    [this, c](const asio::error_code& ec, std::size_t n) {
                      // Bytes are counted even from a failed write, and the flood stops at the
                      // first error.
                      c->flooded.fetch_add(n);
                      if (!ec)
                        FloodMore(c);
                    });
}

::testing::AssertionResult ScriptedBackend::WaitAccepted(int n, Ms timeout) const {
  return WaitFor(
      [&] { return m_accepted.load() >= n; }, timeout,
      std::to_string(n) + " connections accepted by the backend on port " + std::to_string(m_port));
}

// An index not yet accepted gives an empty string rather than an error, so WaitReceived can poll
// before the connection exists; End and Flooded likewise give kOpen and 0.
std::string ScriptedBackend::Received(int i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return i < static_cast<int>(m_conns.size()) ? m_conns[i]->received : std::string();
}

::testing::AssertionResult ScriptedBackend::WaitReceived(int i, std::size_t n, Ms timeout) {
  return WaitFor([&] { return Received(i).size() >= n; }, timeout,
                 std::to_string(n) + " bytes on backend connection " + std::to_string(i));
}

PeerEnd ScriptedBackend::End(int i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return i < static_cast<int>(m_conns.size()) ? m_conns[i]->end : PeerEnd::kOpen;
}

::testing::AssertionResult ScriptedBackend::WaitEnd(int i, PeerEnd end, Ms timeout) {
  return WaitFor([&] { return End(i) == end; }, timeout,
                 "backend connection " + std::to_string(i) + " to end by " +
                     (end == PeerEnd::kEof     ? "EOF"
                      : end == PeerEnd::kReset ? "reset"
                                               : "staying open"));
}

std::uint64_t ScriptedBackend::Flooded(int i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return i < static_cast<int>(m_conns.size()) ? m_conns[i]->flooded.load() : 0;
}

void ScriptedBackend::Send(int i, const std::string& data) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // at() throws std::out_of_range for an index that was never accepted.
    c = m_conns.at(i);
  }
  // A shared copy, held by the write's handler, keeps the bytes alive after this call returns
  // while the write is still in flight.
  auto copy = std::make_shared<std::string>(data);
  OnThread([&] {
    // `writing` is only touched on the backend thread, so it needs no lock.
    ++c->writing;
    asio::async_write(c->socket, asio::buffer(*copy),
                      [c, copy](const asio::error_code&, std::size_t) {
                        if (--c->writing == 0 && c->shutdownAfterWrites) {
                          asio::error_code ignored;
                          c->socket.shutdown(tcp::socket::shutdown_send, ignored);
                        }
                      });
  });
}

void ScriptedBackend::ShutdownSend(int i) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    c = m_conns.at(i);
  }
  OnThread([&] {
    // After what Send() has handed over, as a program's own writes would be.
    if (c->writing > 0) {
      c->shutdownAfterWrites = true;
      return;
    }
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
  });
}

void ScriptedBackend::Reset(int i) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    c = m_conns.at(i);
  }
  OnThread([&] {
    asio::error_code ignored;
    c->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    c->socket.close(ignored);
  });
}

// --- SilentRemote ---

SilentRemote::SilentRemote() : m_acceptor(m_context) {
  m_acceptor.open(tcp::v4());
  m_acceptor.bind(Local4(0));
  // Backlog 0 and no accept is ever started, so completed connections stay in the queue.
  m_acceptor.listen(0);
  m_port = m_acceptor.local_endpoint().port();
  // Connections that complete fill the queue; the first one left unanswered
  // shows it is full.
  for (int k = 0; k < 16; ++k) {
    auto filler = std::make_unique<PeerSocket>();
    // Stops at the first filler that does not connect within 300 ms, or after 16.
    if (!filler->Connect(Local4(m_port), Ms(300)))
      break;
    m_fillers.push_back(std::move(filler));
  }
}

bool SilentRemote::DropsSyns(Ms probe) {
  PeerSocket p;
  // The probe socket is closed when it goes out of scope on return.
  return !p.Connect(Local4(m_port), probe);
}

// --- RecordingEvents ---

void RecordingEvents::Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(line);
}

void RecordingEvents::RelayFailed(RelayFailure what, std::uint16_t localPort, int code) {
  // The failure's text comes from RelayFailureText, prefixed "relay ".
  Add("relay " + RelayFailureText(what, localPort, code));
}
void RecordingEvents::ConnectionOpened(std::uint16_t localPort, const std::string& peer) {
  Add("opened " + std::to_string(localPort) + " " + peer);
}
void RecordingEvents::ConnectionClosed(std::uint16_t localPort, const std::string& peer) {
  Add("closed " + std::to_string(localPort) + " " + peer);
}
void RecordingEvents::ConnectionLimitReached(std::uint16_t localPort, int limit) {
  Add("limit " + std::to_string(localPort) + " " + std::to_string(limit));
}
void RecordingEvents::ConnectionLimitBurstEnded(std::uint16_t localPort,
                                                unsigned long long refused) {
  Add("burst " + std::to_string(localPort) + " " + std::to_string(refused));
}
void RecordingEvents::NameUnresolved(std::uint16_t localPort, const std::string& name, int code) {
  Add("unresolved " + std::to_string(localPort) + " " + name + " " + std::to_string(code));
}
void RecordingEvents::DescriptorsAvailableAgain(std::uint16_t localPort,
                                                unsigned long long failures) {
  Add("descriptors " + std::to_string(localPort) + " " + std::to_string(failures));
}
// The UDP lines carry a "udp " prefix, so Count("opened ") matches both TCP and UDP openings while
// Count("udp opened ") matches only UDP ones.
void RecordingEvents::UdpSessionOpened(std::uint16_t localPort, const std::string& peer) {
  Add("udp opened " + std::to_string(localPort) + " " + peer);
}
void RecordingEvents::UdpSessionClosed(std::uint16_t localPort, const std::string& peer) {
  Add("udp closed " + std::to_string(localPort) + " " + peer);
}
void RecordingEvents::UdpSessionLimitReached(std::uint16_t localPort, int limit) {
  Add("udp limit " + std::to_string(localPort) + " " + std::to_string(limit));
}
void RecordingEvents::UdpSessionLimitBurstEnded(std::uint16_t localPort,
                                                unsigned long long dropped) {
  Add("udp burst " + std::to_string(localPort) + " " + std::to_string(dropped));
}
void RecordingEvents::UdpNameUnresolved(std::uint16_t localPort, const std::string& name,
                                        int code) {
  Add("udp unresolved " + std::to_string(localPort) + " " + name + " " + std::to_string(code));
}

std::vector<std::string> RecordingEvents::Lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy, so callers can print it without holding the lock.
  return m_lines;
}

// Counts lines containing `text` anywhere, not lines equal to it.
int RecordingEvents::Count(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const std::string& l : m_lines) {
    if (l.find(text) != std::string::npos)
      ++n;
  }
  return n;
}

::testing::AssertionResult RecordingEvents::WaitCount(const std::string& text, int n, Ms timeout) {
  // Succeeds once at least n lines contain `text`, polling Count until the timeout.
  return WaitFor([&] { return Count(text) >= n; }, timeout,
                 std::to_string(n) + " engine events with \"" + text + "\"");
}

}  // namespace vx::test
