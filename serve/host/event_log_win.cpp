/*
 * Registers, removes and writes to a Windows event-log source named after the service.
 * AddEventSource writes the two values the event viewer reads under the Application log's key, and
 * RemoveEventSource deletes that key. ReportServiceEvent opens the source for each report and
 * closes it again, so no handle is kept between calls.
 */
#include <windows.h>

#include "serve/host/event_log_win.h"
#include "serve/host/event_messages.h"
#include "serve/host/wide_text_win.h"

namespace vx {

namespace {

// Registry path of the source; the UTF-8 name is widened to UTF-16 before it is appended.
std::wstring SourceKey(const std::string& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Widen(name);
}

}  // namespace

bool AddEventSource(const std::string& name, const std::wstring& exePath) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey(name).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The byte size counts the terminating NUL of the path. TypesSupported is only written if
  // EventMessageFile succeeded, and the key is closed either way.
  bool ok =
      RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(exePath.c_str()),
                     static_cast<DWORD>((exePath.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
      RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                     sizeof types) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

void RemoveEventSource(const std::string& name) {
  // The result is not checked, so removing a source that was never added passes silently.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey(name).c_str());
}

bool ReportServiceEvent(const std::string& source, LogLevel level, const std::string& text) {
  HANDLE h = RegisterEventSourceW(nullptr, Widen(source).c_str());
  if (h == nullptr)
    return false;
  // kNotice, kInfo and any other level are all reported as information.
  WORD type = level == LogLevel::kError     ? EVENTLOG_ERROR_TYPE
              : level == LogLevel::kWarning ? EVENTLOG_WARNING_TYPE
                                            : EVENTLOG_INFORMATION_TYPE;
  std::wstring wide = Widen(text);
  LPCWSTR strings[1] = {wide.c_str()};
  // One insertion string, the widened text, under event ID VX_EVENT_TEXT.
  bool ok = ReportEventW(h, type, 0, VX_EVENT_TEXT, nullptr, 1, 0, strings, nullptr) != 0;
  DeregisterEventSource(h);
  return ok;
}

}  // namespace vx
