#include "serve/status/http_request.h"

namespace vx {

namespace {

// The token characters of a method or a header name.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (!IsTokenChar(c))
      return false;
  }
  return true;
}

// Visible ASCII: what a request target may hold (anything else comes
// percent-encoded).
bool IsVisible(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f)
      return false;
  }
  return true;
}

HeadState ReadRequestLine(std::string_view line, RequestHead* head) {
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return HeadState::kBad;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  // Only the origin form ("/path?query") that clients send to a server.
  if (!IsToken(method) || target.empty() || target[0] != '/' || !IsVisible(target))
    return HeadState::kBad;
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
    return HeadState::kBad;
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return HeadState::kBadVersion;
  head->method = std::string(method);
  head->path = std::string(target.substr(0, target.find('?')));
  return HeadState::kComplete;
}

// "Name: value". No folded lines (a leading blank), no blank before the colon.
bool IsHeaderLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
    return false;
  // Blanks, tabs, visible ASCII and any byte above it.
  for (unsigned char c : line.substr(colon + 1)) {
    if ((c < ' ' && c != '\t') || c == 0x7f)
      return false;
  }
  return true;
}

}  // namespace

HeadState ReadRequestHead(std::string_view received, RequestHead* head) {
  bool haveRequestLine = false;
  std::size_t at = 0;
  while (true) {
    const std::size_t lf = received.find('\n', at);
    if (lf == std::string_view::npos)
      break;
    std::string_view line = received.substr(at, lf - at);
    at = lf + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos)
      return HeadState::kBad;  // a lone CR inside a line
    if (!haveRequestLine) {
      if (line.empty())
        continue;
      HeadState s = ReadRequestLine(line, head);
      if (s != HeadState::kComplete)
        return s;
      haveRequestLine = true;
    } else if (line.empty()) {
      return HeadState::kComplete;
    } else if (!IsHeaderLine(line)) {
      return HeadState::kBad;
    }
  }
  return HeadState::kIncomplete;
}

}  // namespace vx
