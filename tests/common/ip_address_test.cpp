/*
 * Checks ParseIpAddress and the text that IpAddress produces. IPv4 must be four plain decimal
 * parts, and IPv6 is read in its usual forms and printed in lowercase compressed form. Mapped
 * addresses unmap to their IPv4 address. RoundTrip parses and prints, returning "<bad>" on
 * failure.
 */
#include "common/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

std::string RoundTrip(const std::string& text) {
  const std::optional<IpAddress> ip = ParseIpAddress(text);
  return ip ? ip->Text() : "<bad>";
}

TEST(IpAddress, IPv4LiteralsReadStrictly) {
  const std::optional<IpAddress> ip = ParseIpAddress("192.168.1.20");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->family, IpAddress::Family::V4);
  EXPECT_EQ(*ip, IpAddress::V4(192, 168, 1, 20));
  EXPECT_EQ(RoundTrip("0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(RoundTrip("255.255.255.255"), "255.255.255.255");
  // Forms other readers take for octal, hex or shortened addresses are no
  // addresses here: an allow-list must mean one thing only.
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "010.0.0.1", "0x7f.0.0.1", "1.2.3.4 ", " 1.2.3.4",
        "1..3.4", "1.2.3.", "a.b.c.d", "1.2.3.-4", "1000.1.1.1", "127.1"}) {
    std::string reason;
    EXPECT_FALSE(ParseIpAddress(bad, &reason)) << bad;
    // Every rejected IPv4 form gives this same generic reason.
    EXPECT_EQ(reason, "不是 IPv4 或 IPv6 地址") << bad;
  }
}

TEST(IpAddress, IPv6LiteralsReadInEveryRegularForm) {
  EXPECT_EQ(RoundTrip("::"), "::");
  EXPECT_EQ(RoundTrip("::1"), "::1");
  EXPECT_EQ(RoundTrip("1::"), "1::");
  EXPECT_EQ(RoundTrip("fd00::"), "fd00::");
  // Upper case is lowered and the run of zero groups is compressed to "::".
  EXPECT_EQ(RoundTrip("FD00:0:0:0:0:0:0:1"), "fd00::1");
  // Of two equally long zero runs, only the first is compressed.
  EXPECT_EQ(RoundTrip("2001:db8:0:0:1:0:0:1"), "2001:db8::1:0:0:1");
  EXPECT_EQ(RoundTrip("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2:3:4:5:6");
  EXPECT_EQ(RoundTrip("1:0:2:3:4:5:6:7"), "1:0:2:3:4:5:6:7");  // a single zero stays
  // A trailing "::" standing for a single group is printed as ":0".
  EXPECT_EQ(RoundTrip("1:2:3:4:5:6:7::"), "1:2:3:4:5:6:7:0");
  EXPECT_EQ(RoundTrip("::ffff:10.0.0.1"), "::ffff:10.0.0.1");
  EXPECT_EQ(RoundTrip("::ffff:a00:1"), "::ffff:10.0.0.1");
  EXPECT_EQ(RoundTrip("64:ff9b::192.0.2.33"), "64:ff9b::c000:221");
  const std::optional<IpAddress> loop = ParseIpAddress("::1");
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->family, IpAddress::Family::V6);
  // The bytes are in network order, so the last byte of ::1 is 1.
  EXPECT_EQ(loop->bytes[15], 1);
  for (const char* bad : {":", ":::", "1:::2", "1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9",
                          "12345::", "g::", "::1.2.3", "1.2.3.4::", "[::1]", ":1::", "1::2:",
                          "1:2:3:4:5:6:7:8::", "::ffff:010.0.0.1", "1:2:3:4:5:6:1.2.3.4:8"}) {
    EXPECT_FALSE(ParseIpAddress(bad)) << bad;
  }
  std::string reason;
  EXPECT_FALSE(ParseIpAddress("fe80::1%eth0", &reason));
  // A zone suffix has its own reason, unlike other malformed text.
  EXPECT_EQ(reason, "不能带区域标识 (%)");
}

TEST(IpAddress, MappedAddressesUnmapToIPv4) {
  const IpAddress mapped = *ParseIpAddress("::ffff:127.0.0.2");
  EXPECT_TRUE(mapped.IsV4Mapped());
  EXPECT_EQ(mapped.Unmapped(), IpAddress::V4(127, 0, 0, 2));
  const IpAddress plain = *ParseIpAddress("::127.0.0.2");
  EXPECT_FALSE(plain.IsV4Mapped());
  EXPECT_EQ(plain.Unmapped(), plain);
  EXPECT_TRUE(ParseIpAddress("0.0.0.0")->IsUnspecified());
  EXPECT_TRUE(ParseIpAddress("::")->IsUnspecified());
  EXPECT_FALSE(ParseIpAddress("::1")->IsUnspecified());
}

}  // namespace
}  // namespace vx
