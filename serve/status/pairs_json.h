// The figures as JSON: one object per running pair, with its settings.
#pragma once

#include <string>

#include "serve/status/status_board.h"

namespace vx {

inline constexpr char kJsonContentType[] = "application/json";

std::string PairsJson(const StatusSnapshot& snapshot);

}  // namespace vx
