/*
 * Converts a pair's stored option texts into the dialog's properties and back, checks what the
 * dialog returns, and builds the messages for values that cannot be used.
 */
#include "control/pair_properties.h"

#include <string_view>

#include "control/control_messages.h"

namespace vx {

namespace {

std::string Trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return {};
  // Only spaces and tabs at either end are removed; for example, " a b\t" gives "a b", and an
  // all-blank string gives empty.
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

PairProperties PropertiesFromTexts(const PairOptionTexts& texts) {
  PairProperties p;
  p.bind = texts.bind.value_or("");
  p.allow = texts.allow.value_or("");
  const std::string enabled = Trimmed(texts.enabled.value_or(""));
  // A missing or blank Enabled counts as on, and so does exactly "1" after trimming; "0", "2" or
  // "yes" all count as off.
  p.enabled = enabled.empty() || enabled == "1";
  p.name = texts.name.value_or("");
  return p;
}

PairOptionTexts TextsFromProperties(const PairProperties& p) {
  return PairOptionTexts{Trimmed(p.bind), Trimmed(p.allow), std::string(p.enabled ? "1" : "0"),
                         Trimmed(p.name)};
}

std::optional<std::string> PropertiesProblem(const PairProperties& p) {
  const std::optional<PairOptionProblem> problem = CheckPairOptions(TextsFromProperties(p));
  if (!problem)
    return std::nullopt;
  // Any key other than Bind is reported under the Allow field's name.
  const char* field = problem->key == kBindKey ? msg::kBindField : msg::kAllowField;
  return std::string(field) + " \"" + problem->value + "\" 无效: " + problem->reason + "!";
}

std::string RefusedPairText(int localPort, const PairOptionProblem& problem) {
  return "端口:" + std::to_string(localPort) + " 的设置 " + problem.key + "=\"" + problem.value +
         "\" 无效: " + problem.reason + ", 该映射对未启动!";
}

}  // namespace vx
