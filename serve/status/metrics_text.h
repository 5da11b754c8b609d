// The figures in the Prometheus text exposition format, version 0.0.4.
#pragma once

#include <string>

#include "serve/status/status_board.h"

namespace vx {

inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const StatusSnapshot& snapshot);

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace vx
