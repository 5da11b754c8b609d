// The status endpoint's answers, whole (status line, headers and body), each
// to be followed by the end of the connection.
#pragma once

#include <string>

#include "serve/status/http_request.h"
#include "serve/status/status_board.h"

namespace vx {

enum class Refusal {
  kBadRequest,  // 400
  kTimedOut,    // 408: the head did not arrive in time
  kTooLarge,    // 431: the head is longer than the endpoint reads
  kBusy,        // 503: every connection slot is taken
  kVersion,     // 505
};

// GET or HEAD of /metrics or /pairs; 404 for any other path, 405 for any
// other method.
std::string Answer(const RequestHead& head, const StatusBoard& board);
std::string RefusalReply(Refusal why);

}  // namespace vx
