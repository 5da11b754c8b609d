/*
 * Writes UTF-8 text to the standard handles and rebuilds the arguments as UTF-8 from the wide
 * command line. When GetConsoleMode succeeds the handle is a console and gets the text as UTF-16
 * through WriteConsoleW. A redirected handle gets the UTF-8 bytes unchanged through WriteFile.
 */
#include <windows.h>

#include "serve/log/console.h"

namespace vx {

namespace {

void WriteHandle(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty())
    return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    int wlen =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed conversion drops the whole text.
    if (wlen <= 0)
      return;
    std::wstring wide(static_cast<std::size_t>(wlen), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], wlen);
    const wchar_t* p = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      // A zero-length write also ends the loop, so a stuck handle cannot make it spin forever.
      if (!WriteConsoleW(h, p, left, &written, nullptr) || written == 0)
        return;
      p += written;
      left -= written;
    }
    return;
  }
  const char* p = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(h, p, left, &written, nullptr) || written == 0)
      return;
    p += written;
    left -= written;
  }
}

}  // namespace

void WriteStdout(const std::string& text) {
  WriteHandle(STD_OUTPUT_HANDLE, text);
}
void WriteStderr(const std::string& text) {
  WriteHandle(STD_ERROR_HANDLE, text);
}

}  // namespace vx

#include <shellapi.h>

namespace vx {

// argc and argv go unused; the arguments are taken again from the wide command line.
std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr)
    return args;
  for (int i = 1; i < n; ++i) {
    // With -1 the length includes the terminating NUL, which the resize below removes; for
    // example, L"ab" gives 3 and then a 2-byte string.
    int len = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    // A failed conversion leaves a one-byte string, so the resize yields an empty argument instead
    // of underflowing.
    std::string s(len > 0 ? static_cast<std::size_t>(len) : 1, '\0');
    if (len > 0)
      WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &s[0], len, nullptr, nullptr);
    s.resize(s.size() - 1);
    args.push_back(s);
  }
  // The array from CommandLineToArgvW is freed with LocalFree once every argument has been copied.
  LocalFree(wargv);
  return args;
}

}  // namespace vx
