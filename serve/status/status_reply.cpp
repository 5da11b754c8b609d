/*
 * Builds whole HTTP/1.1 responses for the status endpoint. Answer routes a parsed request head by
 * method and path, and RefusalReply maps each Refusal to its error status. Both go through one
 * local Reply that writes the status line, the Content-Type, a Content-Length taken from the body,
 * no-store caching and Connection: close.
 */
#include "serve/status/status_reply.h"

#include "serve/status/metrics_text.h"
#include "serve/status/pairs_json.h"

namespace vx {

namespace {

constexpr char kTextType[] = "text/plain; charset=utf-8";

// withBody false gives a HEAD answer: the headers, Content-Length included, describe the body, but
// the body is left off. extraHeader is one header line without its CRLF, which Reply appends.
std::string Reply(const char* status, const char* contentType, const std::string& body,
                  bool withBody = true, const char* extraHeader = nullptr) {
  std::string r = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType +
                  "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (extraHeader != nullptr)
    r += std::string(extraHeader) + "\r\n";
  r += "\r\n";
  if (withBody)
    r += body;
  return r;
}

}  // namespace

std::string Answer(const RequestHead& head, const StatusBoard& board) {
  const bool get = head.method == "GET";
  // Any method other than GET or HEAD gets 405 with an Allow header, and the body is always sent.
  if (!get && head.method != "HEAD") {
    return Reply("405 Method Not Allowed", kTextType, "405 只接受 GET 请求\n", true,
                 "Allow: GET, HEAD");
  }
  if (head.path == "/metrics")
    return Reply("200 OK", kMetricsContentType, MetricsText(board.Snapshot()), get);
  if (head.path == "/pairs")
    return Reply("200 OK", kJsonContentType, PairsJson(board.Snapshot()), get);
  return Reply("404 Not Found", kTextType, "404 只有 /metrics 和 /pairs\n", get);
}

std::string RefusalReply(Refusal why) {
  switch (why) {
    case Refusal::kBadRequest:
      return Reply("400 Bad Request", kTextType, "400 请求格式错误\n");
    case Refusal::kTimedOut:
      return Reply("408 Request Timeout", kTextType, "408 请求没有及时送达\n");
    case Refusal::kTooLarge:
      return Reply("431 Request Header Fields Too Large", kTextType, "431 请求太长\n");
    case Refusal::kBusy:
      return Reply("503 Service Unavailable", kTextType, "503 连接数已达上限, 请稍后再试\n");
    case Refusal::kVersion:
      return Reply("505 HTTP Version Not Supported", kTextType,
                   "505 只支持 HTTP/1.0 和 HTTP/1.1\n");
  }
  // Reached only when why holds a value outside the enum; the result is then an empty string.
  return {};
}

}  // namespace vx
