/*
 * Converts between UTF-8 and UTF-16 with two passes per call: the first asks for the length, the
 * second fills a string of exactly that size.
 */
#include "serve/host/wide_text_win.h"

#include <windows.h>

namespace vx {

std::wstring Widen(const std::string& text) {
  // Handled apart because the conversion call fails when given a zero length.
  if (text.empty())
    return std::wstring();
  // The length is passed explicitly, so no terminating NUL is counted or written.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty())
    return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

}  // namespace vx
