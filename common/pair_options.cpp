/*
 * Reads a pair's raw key texts into PairOptions. Bind is checked first, then Allow, then Enabled,
 * and reading stops at the first key that fails. That failure is recorded as the key, its value as
 * given (untrimmed) and the parser's reason, and no options are returned. Missing or blank keys
 * keep the PairOptions defaults.
 */
#include "common/pair_options.h"

#include <string_view>

namespace vx {

namespace {

std::string_view Trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos)
    return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::optional<PairOptions> ReadPairOptions(const PairOptionTexts& texts,
                                           PairOptionProblem* problem) {
  auto fail = [&](const char* key, const std::string& value, const std::string& reason) {
    if (problem != nullptr)
      *problem = PairOptionProblem{key, value, reason};
    return std::nullopt;
  };
  PairOptions options;
  if (texts.bind && !Trim(*texts.bind).empty()) {
    std::string reason;
    // The Bind text is trimmed before parsing, because ParseIpAddress refuses surrounding blanks.
    options.bind = ParseIpAddress(Trim(*texts.bind), &reason);
    if (!options.bind)
      return fail(kBindKey, *texts.bind, reason);
  }
  if (texts.allow && !Trim(*texts.allow).empty()) {
    std::string reason;
    // Allow is passed untrimmed because ParseAllowList trims each entry itself.
    options.allow = ParseAllowList(*texts.allow, &reason);
    if (!options.allow)
      return fail(kAllowKey, *texts.allow, reason);
  }
  if (texts.enabled) {
    const std::string_view enabled = Trim(*texts.enabled);
    // Only "0" disables the pair. A blank value or "1" leaves enabled at true, and any other text
    // fails.
    if (enabled == "0") {
      options.enabled = false;
    } else if (!enabled.empty() && enabled != "1") {
      return fail(kEnabledKey, *texts.enabled, "应为 0 或 1");
    }
  }
  // A missing Name becomes an empty name. The name is not trimmed.
  options.name = texts.name.value_or("");
  return options;
}

}  // namespace vx
