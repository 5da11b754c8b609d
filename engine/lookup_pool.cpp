#include "engine/lookup_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vx::engine {

using asio::ip::tcp;

namespace {

// An idle thread ends after this long without a lookup to make.
constexpr std::chrono::seconds kIdleEnd{10};

}  // namespace

struct LookupPool::Shared {
  struct Job {
    std::string host;
    std::uint16_t port = 0;
    asio::any_io_executor executor;
    Answered answered;
  };

  // Under the mutex; called with an answer, never after a Stop.
  void Post(Job& job, const asio::error_code& ec, std::vector<tcp::endpoint> found) {
    if (stopped)
      return;
    asio::post(job.executor, [answered = std::move(job.answered), ec, found = std::move(found)] {
      answered(ec, found);
    });
  }

  std::mutex mutex;
  std::condition_variable work;
  std::deque<Job> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
};

LookupPool::LookupPool() : m_shared(std::make_shared<Shared>()) {}

LookupPool::~LookupPool() {
  Stop();
}

void LookupPool::Look(const std::string& host, std::uint16_t port,
                      const asio::any_io_executor& executor, Answered answered) {
  Shared& s = *m_shared;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.stopped)
    return;
  s.jobs.push_back(Shared::Job{host, port, executor, std::move(answered)});
  // Every job that no idle thread will take gets a thread of its own, so a
  // lookup never waits for another to end, up to the bound.
  if (s.jobs.size() <= s.idle) {
    s.work.notify_one();
    return;
  }
  if (s.threads >= kMostThreads)
    return;
  try {
    std::thread(&LookupPool::Serve, m_shared).detach();
    ++s.threads;
  } catch (const std::system_error& e) {
    if (s.threads == 0) {
      // Nobody would ever take it: the lookup fails now.
      s.Post(s.jobs.back(), e.code(), {});
      s.jobs.pop_back();
    }
  }
}

void LookupPool::Stop() {
  std::deque<Shared::Job> dropped;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stopped = true;
    dropped.swap(m_shared->jobs);
  }
  m_shared->work.notify_all();
}

void LookupPool::Serve(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  // The thread's own resolver, for the synchronous lookup alone: it takes
  // the system's answer and its errors as the engine's asynchronous one did.
  asio::io_context own;
  tcp::resolver resolver(own);
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.stopped) {
    if (s.jobs.empty()) {
      ++s.idle;
      const bool woken =
          s.work.wait_for(lock, kIdleEnd, [&] { return s.stopped || !s.jobs.empty(); });
      --s.idle;
      if (!woken)
        break;
      continue;
    }
    Shared::Job job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    asio::error_code ec;
    const auto results =
        resolver.resolve(job.host, std::to_string(job.port), tcp::resolver::numeric_service, ec);
    std::vector<tcp::endpoint> found;
    for (const auto& entry : results)
      found.push_back(entry.endpoint());
    lock.lock();
    s.Post(job, ec, std::move(found));
  }
  --s.threads;
}

}  // namespace vx::engine
