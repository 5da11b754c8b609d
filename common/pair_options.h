// A pair's optional keys beside Cport, IP and Sport, read once into typed
// values. A file without them means what it always meant: all IPv4
// interfaces, everyone may connect, started, no name.
#pragma once

#include <optional>
#include <string>

#include "common/allow_list.h"
#include "common/ip_address.h"

namespace vx {

inline constexpr char kBindKey[] = "Bind";
inline constexpr char kAllowKey[] = "Allow";
inline constexpr char kEnabledKey[] = "Enabled";
inline constexpr char kNameKey[] = "Name";

// The keys as the file holds them; nullopt where a key is missing.
struct PairOptionTexts {
  std::optional<std::string> bind;
  std::optional<std::string> allow;
  std::optional<std::string> enabled;
  std::optional<std::string> name;
};

struct PairOptions {
  std::optional<IpAddress> bind;   // none: the program's default
  std::optional<AllowList> allow;  // none: everyone may connect
  bool enabled = true;
  std::string name;
};

// The first value that cannot be used: which key, its value, and why.
struct PairOptionProblem {
  std::string key;
  std::string value;
  std::string reason;
};

// Missing and blank values take the defaults. Anything else must read: a
// Bind that is no address, an Allow with one bad entry, or an Enabled other
// than 0 or 1 fails, so that no unreadable value ever widens access.
std::optional<PairOptions> ReadPairOptions(const PairOptionTexts& texts,
                                           PairOptionProblem* problem = nullptr);

// Validates the texts an operator typed, as ReadPairOptions does.
inline std::optional<PairOptionProblem> CheckPairOptions(const PairOptionTexts& texts) {
  PairOptionProblem problem;
  if (ReadPairOptions(texts, &problem))
    return std::nullopt;
  return problem;
}

}  // namespace vx
