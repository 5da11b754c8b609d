// One HTTP exchange with the status endpoint over a real loopback socket:
// the request as raw bytes, the answer as everything up to the close.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/wait.h"

namespace vx::test {

// Empty when the connection could not be made or did not end in time.
std::string HttpExchange(std::uint16_t port, const std::string& request, Ms timeout = Ms(5000));
inline std::string HttpGet(std::uint16_t port, const std::string& path) {
  return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// "HTTP/1.1 404 Not Found..." -> 404; 0 for anything else.
int StatusOf(const std::string& response);
std::string BodyOf(const std::string& response);
std::string HeaderOf(const std::string& response, const std::string& name);

// The value of the sample `series` (name and labels as the text writes
// them) in Prometheus text; -1 when there is none.
double SampleValue(const std::string& metrics, const std::string& series);

}  // namespace vx::test
