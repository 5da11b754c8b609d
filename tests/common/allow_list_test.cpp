// The allow-list guards access: every entry must read exactly, and nothing
// that fails to read may let anyone in.
#include "common/allow_list.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

// On a parse failure, a test failure naming the text is recorded and a default address is
// returned, so the test goes on.
IpAddress Ip(const char* text) {
  const std::optional<IpAddress> ip = ParseIpAddress(text);
  EXPECT_TRUE(ip) << text;
  return ip.value_or(IpAddress{});
}

AllowList List(const char* text) {
  std::string reason;
  const std::optional<AllowList> list = ParseAllowList(text, &reason);
  EXPECT_TRUE(list) << text << ": " << reason;
  return list.value_or(AllowList{});
}

// Expects the list to be refused and returns the reason text the parser gave.
std::string Reason(const char* text) {
  std::string reason;
  EXPECT_FALSE(ParseAllowList(text, &reason)) << text;
  return reason;
}

TEST(AllowList, AddressesAndBlocksOfBothFamiliesMatchTheirOwnSources) {
  const AllowList list = List("127.0.0.1, 192.168.1.0/24,fd00::/8 ,  10.1.2.3/32");
  EXPECT_TRUE(list.Allows(Ip("127.0.0.1")));
  EXPECT_FALSE(list.Allows(Ip("127.0.0.2")));
  EXPECT_TRUE(list.Allows(Ip("192.168.1.0")));
  EXPECT_TRUE(list.Allows(Ip("192.168.1.255")));
  EXPECT_FALSE(list.Allows(Ip("192.168.2.1")));
  EXPECT_FALSE(list.Allows(Ip("192.168.0.255")));
  // fd00::/8 fixes only the first byte, 0xfd, so both fd12::1 and fdff:…:ffff fall inside it while
  // fe00::1 does not.
  EXPECT_TRUE(list.Allows(Ip("fd12:3456::1")));
  EXPECT_TRUE(list.Allows(Ip("fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")));
  EXPECT_FALSE(list.Allows(Ip("fe00::1")));
  EXPECT_TRUE(list.Allows(Ip("10.1.2.3")));
  EXPECT_FALSE(list.Allows(Ip("10.1.2.4")));
  // IPv4 entries never match an IPv6 source, nor the other way round.
  EXPECT_FALSE(list.Allows(Ip("::1")));
  EXPECT_FALSE(List("::1").Allows(Ip("127.0.0.1")));
  // "/0" blocks match every address, but only addresses of their own family.
  EXPECT_FALSE(List("::/0").Allows(Ip("127.0.0.1")));
  EXPECT_FALSE(List("0.0.0.0/0").Allows(Ip("::1")));
  EXPECT_TRUE(List("0.0.0.0/0").Allows(Ip("203.0.113.9")));
}

TEST(AllowList, PrefixesCutAtTheBitNotTheByte) {
  const AllowList list = List("10.0.0.64/27, 2001:db8::/33");
  EXPECT_FALSE(list.Allows(Ip("10.0.0.63")));
  EXPECT_TRUE(list.Allows(Ip("10.0.0.64")));
  EXPECT_TRUE(list.Allows(Ip("10.0.0.95")));
  EXPECT_FALSE(list.Allows(Ip("10.0.0.96")));
  EXPECT_TRUE(list.Allows(Ip("2001:db8:7fff::1")));
  EXPECT_FALSE(list.Allows(Ip("2001:db8:8000::1")));
  // Host bits in an entry are cleared: the block is the one its prefix names.
  const AllowList host = List("192.168.1.77/24");
  EXPECT_TRUE(host.Allows(Ip("192.168.1.1")));
  EXPECT_EQ(host.Blocks()[0].Text(), "192.168.1.0/24");
  // An address without a prefix is printed bare, with no "/128" appended.
  EXPECT_EQ(List("::1").Blocks()[0].Text(), "::1");
}

// A dual-stack listener reports an IPv4 client as ::ffff:a.b.c.d.
TEST(AllowList, MappedClientsMatchIPv4Entries) {
  const AllowList list = List("127.0.0.1/32");
  EXPECT_TRUE(list.Allows(Ip("::ffff:127.0.0.1")));
  EXPECT_FALSE(list.Allows(Ip("::ffff:127.0.0.2")));
  EXPECT_FALSE(List("127.0.0.2").Allows(Ip("::ffff:127.0.0.1")));
  // A mapped entry stands for its IPv4 block.
  const AllowList mapped = List("::ffff:10.0.0.0/104");
  EXPECT_TRUE(mapped.Allows(Ip("10.200.0.1")));
  EXPECT_TRUE(mapped.Allows(Ip("::ffff:10.200.0.1")));
  EXPECT_FALSE(mapped.Allows(Ip("11.0.0.1")));
}

TEST(AllowList, AnEntryThatDoesNotReadSpoilsTheWholeList) {
  // The range named in the reason follows the address family: 32 for IPv4 and 128 for IPv6.
  EXPECT_EQ(Reason("10.0.0.0/33"), "\"10.0.0.0/33\" 前缀长度超过 32");
  EXPECT_EQ(Reason("127.0.0.1, fd00::/129"), "\"fd00::/129\" 前缀长度超过 128");
  EXPECT_EQ(Reason("127.0.0.1, 10.0.0.0/"), "\"10.0.0.0/\" 前缀长度不是 0 到 32 的数");
  EXPECT_EQ(Reason("10.0.0.0/-1"), "\"10.0.0.0/-1\" 前缀长度不是 0 到 32 的数");
  EXPECT_EQ(Reason("10.0.0.0/8/8"), "\"10.0.0.0/8/8\" 前缀长度不是 0 到 32 的数");
  EXPECT_EQ(Reason("::/1000"), "\"::/1000\" 前缀长度不是 0 到 128 的数");
  // Entries are separated only by commas, so two addresses separated by a space read as a single
  // invalid entry.
  EXPECT_EQ(Reason("127.0.0.1 192.168.1.1"), "\"127.0.0.1 192.168.1.1\" 不是 IPv4 或 IPv6 地址");
  EXPECT_EQ(Reason("localhost"), "\"localhost\" 不是 IPv4 或 IPv6 地址");
  EXPECT_EQ(Reason("*"), "\"*\" 不是 IPv4 或 IPv6 地址");
  // Leading, trailing and doubled commas, and an empty text, all give the empty-entry reason.
  EXPECT_EQ(Reason("127.0.0.1,"), "有空的条目");
  EXPECT_EQ(Reason(",127.0.0.1"), "有空的条目");
  EXPECT_EQ(Reason("127.0.0.1,, 10.0.0.1"), "有空的条目");
  EXPECT_EQ(Reason(""), "有空的条目");
  // The address is checked before the prefix, so "/8" fails as no address at all.
  EXPECT_EQ(Reason("/8"), "\"/8\" 不是 IPv4 或 IPv6 地址");
}

}  // namespace
}  // namespace vx
