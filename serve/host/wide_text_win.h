// UTF-8 and UTF-16 for the wide Windows calls.
#pragma once

#include <string>

namespace vx {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace vx
