/*
 * Runs one HTTP exchange over loopback and picks fields out of the answer with plain string
 * searches: the status code, the body, one named header, and a sample value from Prometheus text.
 */
#include "tests/serve/http_exchange.h"

#include <cstdlib>

#include "tests/support/sockets.h"

namespace vx::test {

std::string HttpExchange(std::uint16_t port, const std::string& request, Ms timeout) {
  net::UniqueSocket s = ConnectTo(port);
  std::string answer;
  if (!s.Valid() || !SendAll(s.Get(), request) || !WaitPeerClosed(s.Get(), timeout, &answer))
    return std::string();
  return answer;
}

int StatusOf(const std::string& response) {
  // "HTTP/1.1 " is 9 bytes and the code 3 more, so at least 12 bytes are needed.
  if (response.compare(0, 9, "HTTP/1.1 ") != 0 || response.size() < 12)
    return 0;
  return std::atoi(response.substr(9, 3).c_str());
}

std::string BodyOf(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string HeaderOf(const std::string& response, const std::string& name) {
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  // The leading CRLF keeps a header such as "X-Length" from matching "Length".
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos)
    return std::string();
  // Skips CRLF, the name and ": ": for "\r\nHost: x" found at 0, from is 8.
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

double SampleValue(const std::string& metrics, const std::string& series) {
  // The trailing space keeps a longer series with the same prefix from matching.
  const std::size_t at = metrics.find("\n" + series + " ");
  if (at == std::string::npos)
    return -1;
  return std::strtod(metrics.c_str() + at + series.size() + 2, nullptr);
}

}  // namespace vx::test
