/*
 * Starts vexhold.exe in a fresh temporary directory, finds its main dialog by caption, and drives
 * it with posted messages or sends that time out. Queries whose messages carry pointers go through
 * Remote, a block allocated in the program's own memory: it is written before each send and read
 * after it. Window searches walk the top-level windows and keep only visible dialogs or menus of
 * the program's process. The constructor returns once the main window has appeared and the program
 * is idle, or once starting it has failed. The destructor ends a program that is still running and
 * deletes the directory's files.
 */
#include "tests/support/app_session.h"

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/support/png_file.h"

#ifndef VEXHOLD_EXE
#error "VEXHOLD_EXE must name the program under test"
#endif
#ifndef VEXHOLD_UI_ARTIFACTS
#error "VEXHOLD_UI_ARTIFACTS must name the screenshot directory"
#endif

namespace vx::uitest {

namespace {

// The main dialog's caption, which the constructor waits for and which TrayIconPresent writes as
// the tray tip.
constexpr wchar_t kMainCaption[] = L"端口映射";
constexpr UINT kSendTimeoutMs = 5000;

// With SMTO_NORMAL, a program that is hung or gone makes the call give up after 5 s and return 0,
// so 0 means both a real zero result and a failure.
LRESULT SendBounded(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_NORMAL, kSendTimeoutMs, &result)) {
    return 0;
  }
  return static_cast<LRESULT>(result);
}

// At most 63 characters plus the NUL are kept, which is enough for the dialog class "#32770".
std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// A null caption matches any caption; exclude names one window to skip, such as the main window.
struct FindArgs {
  DWORD pid;
  const std::wstring* caption;
  HWND exclude;
  HWND found;
};

// Returning FALSE stops EnumWindows at the first match, so when several dialogs match, the first
// in enumeration order wins.
BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
  auto* args = reinterpret_cast<FindArgs*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != args->pid || hwnd == args->exclude || !IsWindowVisible(hwnd) ||
      ClassOf(hwnd) != L"#32770") {
    return TRUE;
  }
  if (args->caption == nullptr || AppSession::Text(hwnd) == *args->caption) {
    args->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindTopDialog(DWORD pid, const std::wstring* caption, HWND exclude) {
  FindArgs args{pid, caption, exclude, nullptr};
  EnumWindows(&FindProc, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

// Failures are ignored; the byte size counts the terminating NUL, as REG_SZ data includes it.
void SetRegString(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value) {
  HKEY key;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
}

// Numbers the sessions within this process, so each session gets its own directory.
std::atomic<int> g_sessionCounter{0};

}  // namespace

// The first call measures and the second converts. Because the length is explicit, no NUL is
// added, and empty or unconvertible input gives n = 0 and an empty result.
std::wstring Widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& utf16) {
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Detects Wine by the ntdll export wine_get_version. Both names of the font are mapped to the same
// face, and Managed "N" makes Wine draw the window frames itself.
void PrepareWineDisplay() {
  if (GetModuleHandleW(L"ntdll.dll") == nullptr ||
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    return;  // real Windows: nothing to adjust
  }
  const wchar_t* repl = L"Software\\Wine\\Fonts\\Replacements";
  SetRegString(HKEY_CURRENT_USER, repl, L"宋体", L"WenQuanYi Zen Hei Sharp");
  SetRegString(HKEY_CURRENT_USER, repl, L"SimSun", L"WenQuanYi Zen Hei Sharp");
  SetRegString(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", L"Managed", L"N");
}

// A block of memory inside the program, for messages that carry pointers.
class AppSession::Remote {
 public:
  // m_ptr stays null if the allocation fails; callers check Ok() before using the block.
  Remote(HANDLE process, size_t size) : m_process(process), m_size(size) {
    m_ptr = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~Remote() {
    if (m_ptr != nullptr) {
      VirtualFreeEx(m_process, m_ptr, 0, MEM_RELEASE);
    }
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  bool Ok() const { return m_ptr != nullptr; }
  char* At(size_t offset) const { return static_cast<char*>(m_ptr) + offset; }
  // Refuses any range that runs past the size given at construction before touching the other
  // process.
  bool Write(size_t offset, const void* data, size_t n) const {
    return offset + n <= m_size && WriteProcessMemory(m_process, At(offset), data, n, nullptr);
  }
  bool Read(size_t offset, void* data, size_t n) const {
    return offset + n <= m_size && ReadProcessMemory(m_process, At(offset), data, n, nullptr);
  }

 private:
  HANDLE m_process;
  size_t m_size;
  void* m_ptr = nullptr;
};

AppSession::AppSession(const std::string& settingIni, const std::wstring& programName) {
  PrepareWineDisplay();
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The name holds this process's id and the session number, for example vexhold-ui-4242-1.
  m_dir = std::wstring(temp) + L"vexhold-ui-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++g_sessionCounter);
  CreateDirectoryW(m_dir.c_str(), nullptr);
  // Removes a setting.ini left behind in a reused directory, so the program starts without one
  // unless settingIni is given.
  DeleteFileW((m_dir + L"\\setting.ini").c_str());
  if (!settingIni.empty()) {
    FILE* f = _wfopen((m_dir + L"\\setting.ini").c_str(), L"wb");
    if (f != nullptr) {
      fwrite(settingIni.data(), 1, settingIni.size(), f);
      fclose(f);
    }
  }

  std::wstring exe = WindowsPath(VEXHOLD_EXE);
  if (!programName.empty()) {
    std::wstring copy = m_dir + L"\\" + programName;
    // If the copy fails, nothing is started: m_main stays null and Started() is false.
    if (!CopyFileW(exe.c_str(), copy.c_str(), FALSE)) {
      return;
    }
    exe = copy;
  }
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // The working directory is m_dir, so the program finds and writes setting.ini there.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, m_dir.c_str(),
                      &si, &m_pi)) {
    // Zeroed so that the destructor finds no handles to close.
    m_pi = {};
    return;
  }
  std::wstring caption = kMainCaption;
  // Waits up to 30 s, and stops early if the process exits first.
  WaitFor(
      [&] {
        m_main = FindTopDialog(m_pi.dwProcessId, &caption, nullptr);
        return m_main != nullptr || WaitForSingleObject(m_pi.hProcess, 0) == WAIT_OBJECT_0;
      },
      30000ms, "the main window of the started program");
  // The dialog manager shows a modal dialog when its queue first runs empty;
  // an operator's first click always comes after that moment, so wait for it.
  if (m_main != nullptr) {
    WaitForInputIdle(m_pi.hProcess, 10000);
  }
}

// A program still running is ended with exit code 1, with up to 5 s for it to go. Then each file
// directly in the directory is deleted before the directory itself is removed.
AppSession::~AppSession() {
  if (m_pi.hProcess != nullptr) {
    if (WaitForSingleObject(m_pi.hProcess, 0) != WAIT_OBJECT_0) {
      TerminateProcess(m_pi.hProcess, 1);
      WaitForSingleObject(m_pi.hProcess, 5000);
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
  }
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((m_dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((m_dir + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(m_dir.c_str());
}

std::string AppSession::ReadSettingFile() const {
  // Shared for deletion too: a test polling the file must not make the
  // program's replacement of it fail.
  HANDLE f = CreateFileW((m_dir + L"\\setting.ini").c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string data;
  if (f == INVALID_HANDLE_VALUE) {
    return data;
  }
  char buf[4096];
  DWORD n = 0;
  // Reads until ReadFile fails or returns 0 bytes at the end of the file; a missing file gives an
  // empty string.
  while (ReadFile(f, buf, sizeof(buf), &n, nullptr) && n > 0) {
    data.append(buf, n);
  }
  CloseHandle(f);
  return data;
}

// The limit is scaled by test::Scaled, as the other waits are.
bool AppSession::HasExited(Duration limit) {
  return WaitForSingleObject(m_pi.hProcess, static_cast<DWORD>(test::Scaled(limit).count())) ==
         WAIT_OBJECT_0;
}

// The main window is excluded, so only a second dialog can match; returns null once the limit
// passes.
HWND AppSession::FindDialog(const std::wstring& caption, Duration limit) const {
  HWND found = nullptr;
  WaitFor(
      [&] {
        found = FindTopDialog(m_pi.dwProcessId, &caption, m_main);
        return found != nullptr;
      },
      limit, "a dialog captioned " + Narrow(caption));
  return found;
}

bool AppSession::OtherDialogOpen(const std::wstring& caption) const {
  return FindTopDialog(m_pi.dwProcessId, &caption, m_main) != nullptr;
}

// One bounded WM_CHAR per character with repeat count 1, so the edit handles each character before
// the next arrives.
void AppSession::TypeChars(HWND edit, const std::wstring& chars) {
  for (wchar_t c : chars) {
    SendBounded(edit, WM_CHAR, c, 1);
  }
}

// Selecting everything and then sending a backspace deletes the whole text.
void AppSession::ClearEdit(HWND edit) {
  SendBounded(edit, EM_SETSEL, 0, -1);
  SendBounded(edit, WM_CHAR, VK_BACK, 1);
}

// Reads at most 511 characters; a send that times out leaves the buffer empty.
std::wstring AppSession::Text(HWND hwnd) {
  wchar_t buf[512] = {};
  SendBounded(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf));
  return buf;
}

HWND AppSession::Focus() const {
  GUITHREADINFO gti{};
  gti.cbSize = sizeof(gti);
  // Asks about the thread CreateProcess started, which is the only thread this class queries.
  return GetGUIThreadInfo(m_pi.dwThreadId, &gti) ? gti.hwndFocus : nullptr;
}

void AppSession::PostKey(HWND target, UINT vk) const {
  if (target == nullptr) {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof(gti);
    if (GetGUIThreadInfo(m_pi.dwThreadId, &gti)) {
      target = gti.hwndFocus;
    }
    if (target == nullptr) {
      target = m_main;  // not active: the dialog itself takes the key
    }
  }
  UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  // lParam holds repeat count 1 and the scan code in bits 16 to 23; the key-up message also sets
  // bits 30 and 31, the previous-state and transition flags.
  PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
}

void AppSession::ClickList(int x, int y) const {
  // 1006 is the control id used for the list throughout this class; MAKELPARAM packs the client
  // coordinates.
  HWND list = MainItem(1006);
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

int AppSession::RowCount() const {
  return static_cast<int>(SendBounded(MainItem(1006), LVM_GETITEMCOUNT, 0, 0));
}

std::wstring AppSession::Cell(int row, int column) const {
  constexpr int kChars = 256;
  // The block holds the LVITEMW at offset 0 followed by the text buffer. pszText must carry the
  // buffer's address in the program, because the list writes the text there.
  Remote mem(m_pi.hProcess, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  if (!mem.Ok()) {
    return L"<no memory>";
  }
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<wchar_t*>(mem.At(sizeof(LVITEMW)));
  item.cchTextMax = kChars;
  wchar_t zero = 0;
  mem.Write(0, &item, sizeof(item));
  // The buffer starts as an empty string, so a failed send reads back as "".
  mem.Write(sizeof(LVITEMW), &zero, sizeof(zero));
  SendBounded(MainItem(1006), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
              reinterpret_cast<LPARAM>(mem.At(0)));
  wchar_t text[kChars] = {};
  mem.Read(sizeof(LVITEMW), text, sizeof(text));
  // Forced NUL, in case the text filled the whole buffer.
  text[kChars - 1] = 0;
  return text;
}

std::vector<std::wstring> AppSession::Headings() const {
  std::vector<std::wstring> out;
  HWND header = reinterpret_cast<HWND>(SendBounded(MainItem(1006), LVM_GETHEADER, 0, 0));
  int n = static_cast<int>(SendBounded(header, HDM_GETITEMCOUNT, 0, 0));
  constexpr int kChars = 128;
  // One block is reused for every column, and each item is written again before its send.
  Remote mem(m_pi.hProcess, sizeof(HDITEMW) + kChars * sizeof(wchar_t));
  for (int i = 0; i < n && mem.Ok(); ++i) {
    HDITEMW hd{};
    hd.mask = HDI_TEXT;
    hd.pszText = reinterpret_cast<wchar_t*>(mem.At(sizeof(HDITEMW)));
    hd.cchTextMax = kChars;
    mem.Write(0, &hd, sizeof(hd));
    SendBounded(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(mem.At(0)));
    wchar_t text[kChars] = {};
    mem.Read(sizeof(HDITEMW), text, sizeof(text));
    text[kChars - 1] = 0;
    out.emplace_back(text);
  }
  return out;
}

std::uint32_t AppSession::IpAddress(HWND ip) const {
  Remote mem(m_pi.hProcess, sizeof(DWORD));
  // The preset value is written into the program's memory first, so a send that fails returns it
  // rather than a zero address.
  DWORD value = 0xDEADBEEF;
  mem.Write(0, &value, sizeof(value));
  SendBounded(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(mem.At(0)));
  mem.Read(0, &value, sizeof(value));
  return value;
}

POINT AppSession::RowPoint(int row) const {
  Remote mem(m_pi.hProcess, sizeof(RECT));
  RECT rc{};
  // LVM_GETITEMRECT takes the rectangle part in left; LVIR_BOUNDS asks for the whole row.
  rc.left = LVIR_BOUNDS;
  mem.Write(0, &rc, sizeof(rc));
  SendBounded(MainItem(1006), LVM_GETITEMRECT, static_cast<WPARAM>(row),
              reinterpret_cast<LPARAM>(mem.At(0)));
  mem.Read(0, &rc, sizeof(rc));
  // 20 pixels in from the row's left edge, at its vertical middle: top 40 and bottom 60 give y =
  // 50.
  return POINT{rc.left + 20, (rc.top + rc.bottom) / 2};
}

void AppSession::SelectRow(int row) const {
  const POINT at = RowPoint(row);
  ClickList(at.x, at.y);
}

void AppSession::RightClickRow(int row) const {
  const POINT at = RowPoint(row);
  HWND list = MainItem(1006);
  PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
  PostMessageW(list, WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

HWND AppSession::FindPopupMenu(Duration limit) const {
  HWND found = nullptr;
  WaitFor(
      [&] {
        HWND menu = nullptr;
        // "#32768" is the menu window class; every top-level menu is checked until one belongs to
        // the program and is visible.
        while ((menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr) {
          DWORD pid = 0;
          GetWindowThreadProcessId(menu, &pid);
          if (pid == m_pi.dwProcessId && IsWindowVisible(menu)) {
            found = menu;
            return true;
          }
        }
        return false;
      },
      limit, "the program's context menu");
  return found;
}

DWORD AppSession::ListExtendedStyle() const {
  return static_cast<DWORD>(SendBounded(MainItem(1006), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

std::wstring AppSession::BoxText(HWND box) {
  std::wstring best;
  HWND child = nullptr;
  // The longest Static text is taken; among equally long texts the first one found is kept.
  while ((child = FindWindowExW(box, child, L"Static", nullptr)) != nullptr) {
    std::wstring t = Text(child);
    if (t.size() > best.size()) {
      best = t;
    }
  }
  return best;
}

bool AppSession::TrayIconPresent() const {
  // NIM_MODIFY succeeds only for an icon the shell holds.
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = m_main;
  nid.uID = 100;
  nid.uFlags = NIF_TIP;
  // A successful check also sets the icon's tip to the main caption.
  wcscpy(nid.szTip, kMainCaption);
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// Uses the same window and id 100 as the program's icon, so the shell drops that icon.
void AppSession::RemoveTrayIcon() const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = m_main;
  nid.uID = 100;
  Shell_NotifyIconW(NIM_DELETE, &nid);
}

void AppSession::Screenshot(HWND hwnd, const std::string& name) const {
  std::wstring path = WindowsPath(VEXHOLD_UI_ARTIFACTS) + L"\\" + Widen(name) + L".png";
  if (hwnd != nullptr) {
    // A bounded WM_NULL returns only after the window's thread has handled the messages queued
    // before it; then the window is redrawn and 150 ms pass before the capture.
    SendBounded(hwnd, WM_NULL, 0, 0);  // its thread has caught up
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(150);
    RECT rc;
    // The window rectangle is in screen coordinates and includes the frame.
    GetWindowRect(hwnd, &rc);
    CaptureScreenRect(rc, path);
  } else {
    Sleep(150);
    CaptureScreen(path);
  }
}

}  // namespace vx::uitest
