/*
 * Reads and writes addresses strictly. IsDottedIPv4 and IsHostName turn away any text that the
 * system's looser parsers would read some other way. ParseLiteralAddress screens the text before
 * Asio's parser sees it, and checks a "%scope" against the machine's interfaces through
 * NamesAnInterface. FormatEndpoint writes endpoints for the log and shows v4-mapped peers as plain
 * IPv4.
 */
#include "engine/endpoint_text.h"

#ifdef _WIN32
#include <netioapi.h>
#else
#include <net/if.h>
#endif

namespace vx::engine {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A label the system's address parser reads as a number ("0x7f", "0X",
// "017", "1"): a name ending in one would reach an address instead.
bool IsNumberLabel(const std::string& label) {
  // After "0x" or "0X", every remaining character must be a hex digit. "0x" alone counts as a
  // number because the loop runs zero times, while "0x7g" does not.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (std::size_t i = 2; i < label.size(); ++i) {
      if (!IsHexDigit(label[i]))
        return false;
    }
    return true;
  }
  // Decimal and octal labels are both all digits, so one check covers both. An empty label also
  // passes here, but IsHostName rejects empty labels before it calls this.
  return label.find_first_not_of("0123456789") == std::string::npos;
}

// "%eth0" or "%2" after an IPv6 address: an interface this machine has.
bool NamesAnInterface(const std::string& scope) {
  // IF_NAMESIZE includes the terminating NUL, so a usable name is strictly shorter than it.
  if (scope.empty() || scope.size() >= IF_NAMESIZE)
    return false;
  if (scope.find_first_not_of("0123456789") == std::string::npos) {
    // Ten digits are enough for any 32-bit index, and the cap keeps stoull from throwing
    // out_of_range. "99999999999" is refused here, and the range check below refuses "4294967296".
    if (scope.size() > 10)
      return false;
    unsigned long long index = std::stoull(scope);
    char name[IF_NAMESIZE];
    // Index 0 never names an interface. The index must also fit the unsigned parameter before it
    // is looked up.
    return index != 0 && index <= 0xFFFFFFFFull &&
           ::if_indextoname(static_cast<unsigned>(index), name) != nullptr;
  }
  // Anything not all digits is treated as an interface name. The lookup returns 0 when no
  // interface has that name.
  return ::if_nametoindex(scope.c_str()) != 0;
}

}  // namespace

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    // Each part takes at most three digits. For "1234.0.0.1" the first part reads 123, and then
    // the check for '.' fails on the '4'.
    while (i < text.size() && IsDigit(text[i]) && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0'))
      return false;
    if (++parts == 4)
      return i == text.size();
    if (i >= text.size() || text[i] != '.')
      return false;
    ++i;
  }
}

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::address a = endpoint.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string port = std::to_string(endpoint.port());
  if (a.is_v6())
    return "[" + a.to_string() + "]:" + port;
  return a.to_string() + ":" + port;
}

std::string FormatEndpoint(const asio::ip::udp::endpoint& endpoint) {
  // A UDP endpoint is turned into a TCP one so that both share the same formatting.
  return FormatEndpoint(asio::ip::tcp::endpoint(endpoint.address(), endpoint.port()));
}

asio::ip::address ListenAddress(const std::string& bindAddress) {
  if (bindAddress.empty())
    return asio::ip::address_v4::any();
  asio::error_code ec;
  asio::ip::address a = asio::ip::make_address(bindAddress, ec);
  // An unparsable --bind falls back to every IPv4 interface, just as an empty one does.
  return ec ? asio::ip::address(asio::ip::address_v4::any()) : a;
}

std::optional<asio::ip::address> ParseLiteralAddress(const std::string& text) {
  asio::error_code ec;
  // Any colon sends the text down the IPv6 path. A host:port pair therefore never reaches the IPv4
  // check.
  if (text.find(':') != std::string::npos) {
    // Hex digits, colons and dots (an embedded IPv4 part), then an optional
    // "%scope": the same on every system, whatever its own parser takes
    // besides ("[::1]" on some).
    std::size_t scope = text.find('%');
    // With no '%', substr(0, npos) takes the whole text.
    if (text.substr(0, scope).find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return std::nullopt;
    // The parser would take any scope text, as a number or as nothing.
    if (scope != std::string::npos && !NamesAnInterface(text.substr(scope + 1)))
      return std::nullopt;
    asio::ip::address_v6 v6 = asio::ip::make_address_v6(text, ec);
    if (ec)
      return std::nullopt;
    return asio::ip::address(v6);
  }
  if (!IsDottedIPv4(text))
    return std::nullopt;
  asio::ip::address_v4 v4 = asio::ip::make_address_v4(text, ec);
  if (ec)
    return std::nullopt;
  return asio::ip::address(v4);
}

bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253)
    return false;
  std::size_t labelStart = 0;
  // The loop runs one position past the end, so the last label is closed at i == text.size().
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      std::size_t len = i - labelStart;
      // This refuses "a..b", ".a", "a." and "-a.b", because each has an empty label or a hyphen at
      // a label's end.
      if (len == 0 || len > 63 || text[labelStart] == '-' || text[i - 1] == '-')
        return false;
      if (i == text.size())
        return !IsNumberLabel(text.substr(labelStart));
      labelStart = i + 1;
      continue;
    }
    char c = text[i];
    // Underscores, spaces and non-ASCII bytes are all refused.
    if (!IsLetter(c) && !IsDigit(c) && c != '-')
      return false;
  }
  return false;
}

}  // namespace vx::engine
