// The properties of one pair as the properties dialog moves them, and the
// checks and messages around them.
#pragma once

#include <optional>
#include <string>

#include "common/pair_options.h"

namespace vx {

struct PairProperties {
  std::string bind;   // listen address; empty: all IPv4 interfaces
  std::string allow;  // allowed sources; empty: everyone
  bool enabled = true;
  std::string name;

  bool operator==(const PairProperties& o) const {
    return bind == o.bind && allow == o.allow && enabled == o.enabled && name == o.name;
  }
};

// The dialog's presets from the file. An Enabled that reads as neither 0 nor
// 1 shows as off: the pair does not start with it, and the dialog must not
// switch it on unasked.
PairProperties PropertiesFromTexts(const PairOptionTexts& texts);
// What a save writes: texts trimmed of blanks, Enabled as "1" or "0".
PairOptionTexts TextsFromProperties(const PairProperties& properties);

// The message a dialog entry is refused with, or nothing when it may be saved.
std::optional<std::string> PropertiesProblem(const PairProperties& properties);

// A stored value that keeps the pair on `localPort` from starting.
std::string RefusedPairText(int localPort, const PairOptionProblem& problem);

}  // namespace vx
