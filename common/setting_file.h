// What both programs know of the mappings file: its name and how many pairs
// it may hold.
#pragma once

namespace vx {

inline constexpr char kSettingFileName[] = "setting.ini";
inline constexpr int kMaxPairs = 127;

}  // namespace vx
