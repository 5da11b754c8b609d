/*
 * Turns comma-separated allow-list text into address blocks and tests client addresses against
 * them. ParseAllowList cuts the text at commas, trims each entry and passes it to ParseBlock.
 * ParseBlock reads the address with ParseIpAddress and an optional prefix, folds IPv4-mapped
 * blocks of /96 or longer into IPv4 blocks, and clears the host bits. Because those bits are
 * cleared, Contains can compare the masked client bytes directly against the base. Allows unmaps
 * the client first and succeeds on the first block that contains it.
 */
#include "common/allow_list.h"

#include <cstddef>

namespace vx {

namespace {

constexpr char kBlanks[] = " \t";

// An all-blank or empty view has no first non-blank, so it returns an empty view, which the caller
// reports as an empty entry.
std::string_view Trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos)
    return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

void ClearHostBits(IpAddress* address, int prefixBits) {
  for (int bit = prefixBits; bit < address->BitCount(); ++bit)
    address->bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
}

// One entry: an address, or an address and a prefix length.
std::optional<AddressBlock> ParseBlock(std::string_view entry, std::string* why) {
  const std::size_t slash = entry.find('/');
  std::string addressReason;
  // With no slash, substr(0, npos) is the whole entry, and the block covers the full address
  // width.
  const std::optional<IpAddress> address = ParseIpAddress(entry.substr(0, slash), &addressReason);
  if (!address) {
    *why = addressReason;
    return std::nullopt;
  }
  AddressBlock block{*address, address->BitCount()};
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    // At most three digits keeps stoi from overflowing, and an empty or non-digit prefix such as
    // "/" or "/x" is refused. A prefix of 0 is accepted and gives a block that matches every
    // address of that family.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      *why = "前缀长度不是 0 到 " + std::to_string(address->BitCount()) + " 的数";
      return std::nullopt;
    }
    const int bits = std::stoi(std::string(digits));
    if (bits > address->BitCount()) {
      *why = "前缀长度超过 " + std::to_string(address->BitCount());
      return std::nullopt;
    }
    block.prefixBits = bits;
  }
  if (block.base.IsV4Mapped() && block.prefixBits >= 96) {
    block.base = block.base.Unmapped();
    block.prefixBits -= 96;
  }
  ClearHostBits(&block.base, block.prefixBits);
  return block;
}

}  // namespace

bool AddressBlock::Contains(const IpAddress& address) const {
  if (address.family != base.family)
    return false;
  // Relies on the base's host bits being zero. With /20, the first 2 bytes must be equal, then
  // byte 2 is masked with 0xF0 and compared.
  const int whole = prefixBits / 8;
  for (int i = 0; i < whole; ++i) {
    if (address.bytes[i] != base.bytes[i])
      return false;
  }
  const int rest = prefixBits % 8;
  if (rest == 0)
    return true;
  const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - rest));
  return (address.bytes[whole] & mask) == base.bytes[whole];
}

std::string AddressBlock::Text() const {
  if (prefixBits == base.BitCount())
    return base.Text();
  return base.Text() + "/" + std::to_string(prefixBits);
}

bool AllowList::Allows(const IpAddress& source) const {
  // The client is unmapped so that ::ffff:a.b.c.d from a dual-stack listener is compared against
  // IPv4 blocks, whose family must equal the client's.
  const IpAddress client = source.Unmapped();
  for (const AddressBlock& block : m_blocks) {
    if (block.Contains(client))
      return true;
  }
  return false;
}

std::optional<AllowList> ParseAllowList(std::string_view text, std::string* reason) {
  AllowList list;
  std::size_t start = 0;
  for (;;) {
    // An empty text, a leading or trailing comma, or ",," all give an empty entry, so each of them
    // fails the whole list.
    const std::size_t comma = text.find(',', start);
    const std::string_view entry = Trim(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string why;
    std::optional<AddressBlock> block;
    if (entry.empty()) {
      why = "有空的条目";
    } else {
      block = ParseBlock(entry, &why);
      if (block)
        why.clear();
      else
        why = "\"" + std::string(entry) + "\" " + why;
    }
    if (!block) {
      // The reason is written only when the caller passed a place for it, and no partial list is
      // ever returned.
      if (reason != nullptr)
        *reason = why;
      return std::nullopt;
    }
    list.m_blocks.push_back(*block);
    if (comma == std::string_view::npos)
      return list;
    start = comma + 1;
  }
}

}  // namespace vx
