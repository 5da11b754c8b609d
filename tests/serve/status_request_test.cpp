// The status endpoint's pure parts: the request head reader, the --status
// address and its option.
#include <gtest/gtest.h>

#include <string>

#include "serve/cli.h"
#include "serve/status/http_request.h"
#include "serve/status/status_address.h"

namespace vx {
namespace {

HeadState Read(const std::string& text, RequestHead* head = nullptr) {
  RequestHead ignored;
  return ReadRequestHead(text, head != nullptr ? head : &ignored);
}

TEST(StatusRequestHead, WellFormedHeadsGiveMethodAndPathWithoutQuery) {
  RequestHead h;
  ASSERT_EQ(Read("GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", &h),
            HeadState::kComplete);
  EXPECT_EQ(h.method, "GET");
  EXPECT_EQ(h.path, "/metrics");
  // Bare line feeds, a query, HTTP/1.0, no header at all, blank lines first.
  ASSERT_EQ(Read("\r\n\nHEAD /pairs?x=1&y HTTP/1.0\n\n", &h), HeadState::kComplete);
  EXPECT_EQ(h.method, "HEAD");
  EXPECT_EQ(h.path, "/pairs");
  // A header value may hold blanks, tabs and bytes above ASCII.
  EXPECT_EQ(Read("GET / HTTP/1.1\r\nUser-Agent: a b\t\xE4\xB8\xAD\r\n\r\n"), HeadState::kComplete);
  // What comes after the head (a body, a pipelined request) is not looked at.
  EXPECT_EQ(Read("GET / HTTP/1.1\r\n\r\n\x01\x02 garbage"), HeadState::kComplete);
}

TEST(StatusRequestHead, AHeadIsIncompleteUntilItsBlankLine) {
  for (const char* part :
       {"", "\r\n", "GET /metr", "GET /metrics HTTP/1.1", "GET /metrics HTTP/1.1\r\n",
        "GET /metrics HTTP/1.1\r\nHost: x\r\n", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r"}) {
    EXPECT_EQ(Read(part), HeadState::kIncomplete) << part;
  }
}

TEST(StatusRequestHead, MalformedLinesAreRefusedAsSoonAsTheyEnd) {
  for (const char* bad : {
           "GARBAGE\r\n",                            // one word
           "GET  /metrics HTTP/1.1\r\n",             // two blanks
           "GET /metrics HTTP/1.1 x\r\n",            // four parts
           "GET metrics HTTP/1.1\r\n",               // no leading slash
           "GET http://h/metrics HTTP/1.1\r\n",      // absolute form
           "G(T / HTTP/1.1\r\n",                     // not a token
           "GET /a\x01 HTTP/1.1\r\n",                // control byte in the target
           "GET / http/1.1\r\n",                     // lower case
           "GET / HTTP/1.10\r\n",                    // not one digit each
           "GET / HTTP/1.1\r\nNo colon here\r\n",    // header without a colon
           "GET / HTTP/1.1\r\nHost : x\r\n",         // blank before the colon
           "GET / HTTP/1.1\r\nA: b\r\n folded\r\n",  // folded line
           "GET / HTTP/1.1\r\nA: b\rc\r\n",          // lone CR
           "GET / HTTP/1.1\r\nA: b\x7f\r\n",         // DEL in a value
           "GET / HTTP/1.1\r\n: empty name\r\n",     // no name
       }) {
    EXPECT_EQ(Read(bad), HeadState::kBad) << bad;
  }
  EXPECT_EQ(Read("GET / HTTP/2.0\r\n"), HeadState::kBadVersion);
  EXPECT_EQ(Read("GET / HTTP/0.9\r\n\r\n"), HeadState::kBadVersion);
}

TEST(StatusAddressOption, APortAloneListensOnLoopbackAndAddressesAreLiteral) {
  auto bare = ParseStatusAddress("9100");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "127.0.0.1");
  EXPECT_EQ(bare->port, 9100);
  auto v4 = ParseStatusAddress("0.0.0.0:65535");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host, "0.0.0.0");
  EXPECT_EQ(v4->port, 65535);
  auto v6 = ParseStatusAddress("[::1]:1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 1);
  for (const char* text : {"9100", "10.1.2.3:80", "[::]:9100", "[fe80::1]:443"}) {
    auto a = ParseStatusAddress(text);
    ASSERT_TRUE(a) << text;
    auto back = ParseStatusAddress(HostPortText(a->host, a->port));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->host, a->host);
    EXPECT_EQ(back->port, a->port);
  }
  for (const char* bad : {"", "0", "65536", "-1", "91 00", "0x10", "::1:9100", "[::1]",
                          "[127.0.0.1]:80", "localhost:9100", "1.2.3.4:", ":9100",
                          "[::1]:", "010.0.0.1:80", "1.2.3.4:5:6", "[::1]:9100x"}) {
    EXPECT_FALSE(ParseStatusAddress(bad)) << bad;
  }
}

TEST(StatusAddressOption, TheCommandLineTakesItTypedAndNamesABadValue) {
  ServeOptions o;
  std::string err;
  EXPECT_FALSE(o.status);
  ASSERT_TRUE(ParseCommandLine({"--status", "9100"}, &o, &err)) << err;
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.status->host, "127.0.0.1");
  EXPECT_EQ(o.status->port, 9100);
  ServeOptions p;
  ASSERT_TRUE(ParseCommandLine({"--status=[::]:9200"}, &p, &err)) << err;
  EXPECT_EQ(p.status->host, "::");
  EXPECT_EQ(p.status->port, 9200);
  ServeOptions q;
  EXPECT_FALSE(ParseCommandLine({"--status", "host:9100"}, &q, &err));
  EXPECT_NE(err.find("--status 的值 \"host:9100\" 无效"), std::string::npos) << err;
  EXPECT_FALSE(ParseCommandLine({"--status"}, &q, &err));
  EXPECT_NE(err.find("参数 --status 需要一个值"), std::string::npos) << err;
}

}  // namespace
}  // namespace vx
