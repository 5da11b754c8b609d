// Who may connect to a pair: addresses and CIDR blocks, IPv4 and IPv6.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip_address.h"

namespace vx {

struct AddressBlock {
  IpAddress base;  // with the bits past the prefix cleared
  int prefixBits = 0;

  bool Contains(const IpAddress& address) const;
  std::string Text() const;  // "10.0.0.0/8"; a whole address without "/n"
};

class AllowList {
 public:
  // Whether a client from `source` may connect. An IPv4 client reaching a
  // dual-stack listener (::ffff:a.b.c.d) is matched as IPv4.
  bool Allows(const IpAddress& source) const;
  const std::vector<AddressBlock>& Blocks() const { return m_blocks; }

 private:
  friend std::optional<AllowList> ParseAllowList(std::string_view, std::string*);
  std::vector<AddressBlock> m_blocks;
};

// "127.0.0.1, 192.168.1.0/24, fd00::/8": entries separated by commas, blanks
// around them ignored. Every entry must read, or there is no list at all:
// an empty entry, an address that does not parse or a prefix longer than its
// family allows fails with `reason` naming the entry. An IPv4-mapped IPv6
// block of /96 or longer is taken as the IPv4 block it stands for. The caller
// decides what an empty text means; here it is an error too.
std::optional<AllowList> ParseAllowList(std::string_view text, std::string* reason = nullptr);

}  // namespace vx
