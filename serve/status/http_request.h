// A strict reader of an HTTP/1.x request head, over the bytes received so
// far. The status endpoint answers GET alone and reads no body, so the head
// is all it needs; anything it does not understand is refused, never
// guessed at.
#pragma once

#include <string>
#include <string_view>

namespace vx {

enum class HeadState {
  kIncomplete,  // no blank line yet, and nothing wrong so far
  kComplete,    // method and path are filled
  kBad,         // not a well-formed request head: 400
  kBadVersion,  // well-formed, but not HTTP/1.0 or 1.1: 505
};

struct RequestHead {
  std::string method;
  std::string path;  // the target without its query
};

// Lines end in CRLF or a bare LF; blank lines before the request line are
// skipped, as the standard allows. A line found bad before the head is
// complete is refused at once.
HeadState ReadRequestHead(std::string_view received, RequestHead* head);

}  // namespace vx
