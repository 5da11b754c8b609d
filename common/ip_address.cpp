/*
 * Reads IPv4 and IPv6 literals into IpAddress values and writes them back as text. ParseIpAddress
 * picks IPv4 when the text has no colon. Otherwise it refuses a zone and calls ParseV6. ParseV6
 * splits at "::" into head and tail groups through ParseGroups, which reuses ParseV4 for a dotted
 * tail, and zero-fills the groups between them. Text goes the other way, compressing the longest
 * run of zero groups.
 */
#include "common/ip_address.h"

#include <cstddef>
#include <vector>

namespace vx {

namespace {

constexpr char kNotAnAddress[] = "不是 IPv4 或 IPv6 地址";
constexpr char kZone[] = "不能带区域标识 (%)";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (IsDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Adjacent separators produce empty parts rather than being merged, which lets the callers refuse
// inputs such as "1..2.3" or "1:::2".
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool ParseV4(std::string_view text, std::uint8_t out[4]) {
  const std::vector<std::string_view> parts = Split(text, '.');
  if (parts.size() != 4)
    return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view p = parts[i];
    // "0" alone is allowed, but "01" is refused. Three digits can reach 999, so the value is
    // range-checked after the loop: "256" fails.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0'))
      return false;
    int value = 0;
    for (char c : p) {
      if (!IsDigit(c))
        return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255)
      return false;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// Groups of one side of "::" into 16-bit values; an IPv4 tail counts as two
// groups and is allowed only where `tailAllowed`.
bool ParseGroups(std::string_view text, bool tailAllowed, std::vector<std::uint16_t>* groups) {
  // An empty side of "::" adds no groups, so "::" alone yields all zeros.
  if (text.empty())
    return true;
  const std::vector<std::string_view> parts = Split(text, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    if (i + 1 == parts.size() && tailAllowed && p.find('.') != std::string_view::npos) {
      std::uint8_t v4[4];
      if (!ParseV4(p, v4))
        return false;
      groups->push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
      groups->push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
      continue;
    }
    // Up to four hex digits keeps each value within 0xFFFF.
    if (p.empty() || p.size() > 4)
      return false;
    unsigned value = 0;
    for (char c : p) {
      const int h = HexValue(c);
      if (h < 0)
        return false;
      value = value << 4 | static_cast<unsigned>(h);
    }
    groups->push_back(static_cast<std::uint16_t>(value));
  }
  return true;
}

bool ParseV6(std::string_view text, std::array<std::uint8_t, 16>* out) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    // Without "::", exactly 8 groups are needed, a dotted tail counting as two.
    if (!ParseGroups(text, true, &head) || head.size() != 8)
      return false;
  } else {
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos)
      return false;
    if (!ParseGroups(text.substr(0, gap), false, &head) || !ParseGroups(after, true, &tail))
      return false;
    // With "::" at most 7 explicit groups are allowed, so the gap stands for at least one zero
    // group. "1:2:3:4:5:6:7::" passes; eight explicit groups around "::" fail.
    if (head.size() + tail.size() > 7)
      return false;
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < head.size(); ++i)
    groups[i] = head[i];
  // Tail groups are right-aligned against group 7; the head fills from group 0, and groups in
  // between stay zero.
  for (std::size_t i = 0; i < tail.size(); ++i)
    groups[8 - tail.size() + i] = tail[i];
  for (std::size_t i = 0; i < 8; ++i) {
    (*out)[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    (*out)[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return true;
}

// Builds digits from the least significant nibble, prepending each, so there are no leading zeros
// and 0 gives "0".
std::string Hex(unsigned value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return s;
}

std::string DottedText(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

IpAddress IpAddress::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.family = Family::V4;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

IpAddress IpAddress::V6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.family = Family::V6;
  ip.bytes = bytes;
  return ip;
}

bool IpAddress::IsV4Mapped() const {
  if (family != Family::V6)
    return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

IpAddress IpAddress::Unmapped() const {
  // Only an address matching IsV4Mapped is converted; IPv4 addresses and all other IPv6 addresses
  // come back unchanged.
  return IsV4Mapped() ? V4(bytes[12], bytes[13], bytes[14], bytes[15]) : *this;
}

bool IpAddress::IsUnspecified() const {
  for (std::uint8_t b : bytes) {
    if (b != 0)
      return false;
  }
  return true;
}

std::string IpAddress::Text() const {
  if (family == Family::V4)
    return DottedText(bytes.data());
  if (IsV4Mapped())
    return "::ffff:" + DottedText(bytes.data() + 12);
  unsigned groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of zero groups, the first of equals; a single zero stays.
  int bestStart = -1;
  // Starting from 1 with a strict comparison means only runs of two or more zero groups are
  // compressed, and the first of equally long runs wins. For example, 2001:db8:0:0:1:0:0:1 prints
  // as 2001:db8::1:0:0:1.
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0)
      ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    // After "::" the text already ends in ':', so no second colon is added. An all-zero address
    // prints as "::", and a leading zero run prints as "::1".
    if (!text.empty() && text.back() != ':')
      text += ':';
    text += Hex(groups[i]);
  }
  return text;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text, std::string* reason) {
  auto fail = [&](const char* why) -> std::optional<IpAddress> {
    if (reason != nullptr)
      *reason = why;
    return std::nullopt;
  };
  if (text.find(':') == std::string_view::npos) {
    std::uint8_t v4[4];
    if (!ParseV4(text, v4))
      return fail(kNotAnAddress);
    return IpAddress::V4(v4[0], v4[1], v4[2], v4[3]);
  }
  if (text.find('%') != std::string_view::npos)
    return fail(kZone);
  std::array<std::uint8_t, 16> v6{};
  if (!ParseV6(text, &v6))
    return fail(kNotAnAddress);
  return IpAddress::V6(v6);
}

}  // namespace vx
