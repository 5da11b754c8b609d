// An IPv4 or IPv6 address as a value: the listen address of a pair and the
// entries and clients of its allow-list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct IpAddress {
  enum class Family { V4, V6 };

  Family family = Family::V4;
  // Network byte order; an IPv4 address uses the first 4 bytes, the rest stay 0.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddress V6(const std::array<std::uint8_t, 16>& bytes);

  int BitCount() const { return family == Family::V4 ? 32 : 128; }
  // ::ffff:a.b.c.d, as a dual-stack listener reports an IPv4 client.
  bool IsV4Mapped() const;
  // The IPv4 address of an IPv4-mapped one; any other address unchanged.
  IpAddress Unmapped() const;
  // 0.0.0.0 or ::
  bool IsUnspecified() const;
  // Dotted decimal, or the shortest IPv6 form (lower case, "::" for the
  // longest run of two or more zero groups, ::ffff:a.b.c.d for a mapped one).
  std::string Text() const;

  bool operator==(const IpAddress& o) const { return family == o.family && bytes == o.bytes; }
  bool operator!=(const IpAddress& o) const { return !(*this == o); }
};

// An IPv4 literal (four decimal numbers 0-255, no leading zeros, which other
// readers take for octal) or an IPv6 literal (hex groups, one "::", an IPv4
// tail; no zone, no brackets). Surrounding blanks are not allowed here: the
// callers trim. On failure, `reason` (if given) says why, in the user's words.
std::optional<IpAddress> ParseIpAddress(std::string_view text, std::string* reason = nullptr);

}  // namespace vx
