/*
 * Implements the Windows side of the directory watch with one overlapped ReadDirectoryChangesW
 * kept outstanding on the directory handle: StartRead arms it, its completion signals done, and
 * Wait waits on done and the manual-reset cancel event together. Each completed buffer is scanned
 * for the file's name, compared after lower-casing. The next read is armed before Wait returns, so
 * changes that arrive between two Waits are queued by the system rather than lost. BeingWritten
 * uses no notifications; it probes the file by opening it. Once a read fails, the handle is closed
 * and every later Wait returns kFailed.
 */
#include <windows.h>

#include <cwctype>
#include <vector>

#include "serve/watch/dir_changes.h"

namespace vx {

namespace {

// Folds each wchar_t on its own with towlower; both the wanted name and every reported name pass
// through it, so they fold the same way.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s)
    c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The name changes cover creating, deleting and renaming; last-write and size cover writes to the
// file in place.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;

}  // namespace

struct DirChanges::State {
  std::wstring name;  // lower case: Windows file names match without case
  std::filesystem::path file;
  HANDLE dir = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;    // the overlapped read completed
  HANDLE cancel = nullptr;  // manual-reset
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer = std::vector<DWORD>(16384);  // DWORD-aligned, 64 KiB
  bool reading = false;
  int error = 0;

  // Resets done and clears overlapped before each read, so a completion left over from the
  // previous read cannot wake Wait. reading tells the destructor that a read holding buffer and
  // overlapped is still outstanding.
  bool StartRead() {
    ResetEvent(done);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done;
    reading = ReadDirectoryChangesW(dir, buffer.data(), static_cast<DWORD>(buffer.size() * 4),
                                    FALSE, kFilter, nullptr, &overlapped, nullptr) != 0;
    if (!reading)
      error = static_cast<int>(GetLastError());
    return reading;
  }
};

DirChanges::DirChanges(const std::filesystem::path& dir, const std::string& fileName)
    : m_state(new State) {
  // u8path reads fileName as UTF-8, so the wanted name can match the wide names the system
  // reports.
  m_state->name = Lower(std::filesystem::u8path(fileName).wstring());
  m_state->file = dir / std::filesystem::u8path(fileName);
  m_state->cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_state->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_state->dir =
      CreateFileW(dir.wstring().c_str(), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (m_state->dir == INVALID_HANDLE_VALUE) {
    m_state->error = static_cast<int>(GetLastError());
    return;
  }
  if (!m_state->StartRead()) {
    CloseHandle(m_state->dir);
    m_state->dir = INVALID_HANDLE_VALUE;
  }
}

DirChanges::~DirChanges() {
  if (m_state->dir != INVALID_HANDLE_VALUE) {
    if (m_state->reading) {
      // The pending read writes into buffer and overlapped, so it is cancelled and waited for (the
      // final TRUE) before the handle and State go.
      CancelIoEx(m_state->dir, &m_state->overlapped);
      DWORD n = 0;
      GetOverlappedResult(m_state->dir, &m_state->overlapped, &n, TRUE);
    }
    CloseHandle(m_state->dir);
  }
  if (m_state->done)
    CloseHandle(m_state->done);
  if (m_state->cancel)
    CloseHandle(m_state->cancel);
}

bool DirChanges::Ok() const {
  return m_state->dir != INVALID_HANDLE_VALUE;
}

int DirChanges::Error() const {
  return m_state->error;
}

void DirChanges::Cancel() {
  if (m_state->cancel)
    SetEvent(m_state->cancel);
}

bool DirChanges::BeingWritten() const {
  // Denying write sharing fails while anybody holds the file open to write.
  HANDLE h = CreateFileW(m_state->file.wstring().c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Any other failure, such as a missing file, counts as not being written.
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

DirChanges::Result DirChanges::Wait(int timeoutMs) {
  if (!Ok())
    return Result::kFailed;
  DWORD start = GetTickCount();
  while (true) {
    // Unsigned subtraction keeps elapsed correct across a wrap of the 32-bit tick count.
    DWORD elapsed = GetTickCount() - start;
    DWORD left = elapsed >= static_cast<DWORD>(timeoutMs) ? 0 : timeoutMs - elapsed;
    HANDLE handles[2] = {m_state->cancel, m_state->done};
    // With both signalled, the lower index is reported, so cancel wins. cancel is never reset, so
    // every later Wait returns kCancelled.
    DWORD w = WaitForMultipleObjects(2, handles, FALSE, left);
    if (w == WAIT_OBJECT_0)
      return Result::kCancelled;
    if (w == WAIT_TIMEOUT)
      return Result::kTimeout;
    if (w != WAIT_OBJECT_0 + 1)
      return Result::kFailed;
    DWORD bytes = 0;
    // The read has completed, so the destructor has nothing to cancel if the steps below fail.
    m_state->reading = false;
    if (!GetOverlappedResult(m_state->dir, &m_state->overlapped, &bytes, FALSE)) {
      // The directory went away (or the read was refused): this watch is over.
      m_state->error = static_cast<int>(GetLastError());
      CloseHandle(m_state->dir);
      m_state->dir = INVALID_HANDLE_VALUE;
      return Result::kFailed;
    }
    // No bytes: more changes than the buffer held; the file may be among them.
    bool changed = bytes == 0;
    const char* p = reinterpret_cast<const char*>(m_state->buffer.data());
    // Records are chained by NextEntryOffset, which is 0 on the last; FileNameLength counts bytes,
    // and the name is not null-terminated, hence the explicit length.
    while (bytes > 0) {
      auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(p);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      // Names are relative to the watched directory, and subdirectories are not watched, so a
      // match is the file itself.
      if (Lower(name) == m_state->name)
        changed = true;
      if (info->NextEntryOffset == 0)
        break;
      p += info->NextEntryOffset;
    }
    // The next read is armed first, so changes made while the caller works are buffered; if arming
    // fails, a change already found is still reported.
    if (!m_state->StartRead()) {
      CloseHandle(m_state->dir);
      m_state->dir = INVALID_HANDLE_VALUE;
      return changed ? Result::kChanged : Result::kFailed;
    }
    if (changed)
      return Result::kChanged;
  }
}

}  // namespace vx
