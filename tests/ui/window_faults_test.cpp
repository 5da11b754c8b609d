// The real window when the system lets it down: a shell that takes no
// notification icon, and a setting.ini it must not or cannot write.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "tests/support/app_session.h"

namespace vx::uitest {
namespace {

const std::wstring kApp = L"vexhold";
const std::wstring kEditorCaption = L"增加/修改映射对";
constexpr int kAdd = 1000, kLocalPort = 1007;

std::string Name(const char* state) {
  // Builds a screenshot name from the running test's name and a state, so test "Foo" with state
  // "read-only" gives "Foo-read-only".
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + state;
}

// The shell's slot for the main window's icon, taken by someone else: the
// program's own NIM_ADD then fails, as with no shell or a full area.
class IconSlotTaken {
 public:
  explicit IconSlotTaken(HWND main) {
    m_nid.cbSize = sizeof(m_nid);
    m_nid.hWnd = main;
    m_nid.uID = 100;
    m_nid.uFlags = NIF_TIP;
    wcscpy(m_nid.szTip, L"占位");
    // m_taken is true only when this add succeeded, so Release never deletes an icon this object
    // did not add.
    m_taken = Shell_NotifyIconW(NIM_ADD, &m_nid) != FALSE;
  }
  ~IconSlotTaken() { Release(); }
  bool Taken() const { return m_taken; }
  // Clearing m_taken after the delete lets Release be called early and then again by the
  // destructor without a second NIM_DELETE.
  void Release() {
    if (m_taken) {
      Shell_NotifyIconW(NIM_DELETE, &m_nid);
      m_taken = false;
    }
  }

 private:
  NOTIFYICONDATAW m_nid{};
  bool m_taken = false;
};

void AnnounceNewShell(HWND main) {
  // The shell broadcasts the registered "TaskbarCreated" message when a taskbar comes up; posting
  // it by hand makes the program retry adding its icon as if the shell had restarted.
  PostMessageW(main, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

TEST(VexholdUiTray, WithoutAnIconTheWindowStaysShownAndGoesOnceAShellTakesTheIcon) {
  AppSession app;
  ASSERT_TRUE(app.Started());
  HWND main = app.Main();
  {
    // The inner scope makes the destructor free the slot before the shell announcement below, so
    // that add succeeds.
    IconSlotTaken taken(main);
    ASSERT_TRUE(taken.Taken());
    app.SysCommand(SC_MINIMIZE);
    // Staying visible cannot be waited for, so a fixed pause gives the program time to act on the
    // minimize before checking.
    Sleep(1000);
    EXPECT_TRUE(IsWindowVisible(main)) << "hidden although no icon leads back to it";
    EXPECT_FALSE(IsIconic(main));
  }
  AnnounceNewShell(main);
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(main); }, 5000ms, "!IsWindowVisible(main)"))
      << "not hidden once the shell took the icon";
  EXPECT_TRUE(app.TrayIconPresent());

  // A restarted shell that refuses the icon: the window comes back, and goes
  // again with the next shell that takes it.
  app.RemoveTrayIcon();
  {
    // The slot is taken again while the program's own icon is gone, so its retry after the
    // announcement fails.
    IconSlotTaken taken(main);
    ASSERT_TRUE(taken.Taken());
    AnnounceNewShell(main);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(main) != FALSE; }, 5000ms,
                        "IsWindowVisible(main) != FALSE"))
        << "hidden with no icon after the shell restarted";
  }
  AnnounceNewShell(main);
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(main) && app.TrayIconPresent(); }, 5000ms,
                      "!IsWindowVisible(main) && app.TrayIconPresent()"));
  // A double click on the icon restores the window, and the icon is then expected to go away.
  app.TrayNotify(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(main) != FALSE; }, 5000ms,
                      "IsWindowVisible(main) != FALSE"));
  EXPECT_FALSE(app.TrayIconPresent());
}

// What a box of the program says, after waiting for it; then closes it.
std::wstring TakeBox(const AppSession& app, const char* shot) {
  // Returns "<no box>" instead of failing, so the caller's EXPECT_EQ reports the missing box as a
  // text mismatch.
  HWND box = app.FindDialog(kApp, 10000ms);
  if (box == nullptr) {
    return L"<no box>";
  }
  // The text is read before the box is closed, since the handle is invalid afterwards.
  std::wstring text = AppSession::BoxText(box);
  app.Screenshot(box, Name(shot));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // The wait's result is ignored; the text is returned even if the box stays open.
  WaitFor([&] { return !IsWindow(box); }, 5000ms, "!IsWindow(box)");
  return text;
}

void AddThroughTheEditor(const AppSession& app, const std::wstring& port) {
  AppSession::Click(app.MainItem(kAdd));
  HWND editor = app.FindDialog(kEditorCaption);
  ASSERT_NE(editor, nullptr);
  // The field is emptied first so the typed port replaces whatever the editor prefilled.
  AppSession::ClearEdit(GetDlgItem(editor, kLocalPort));
  AppSession::TypeChars(GetDlgItem(editor, kLocalPort), port);
  AppSession::Click(GetDlgItem(editor, IDOK));
}

// Uses CRLF line ends so a byte-for-byte read back can show whether the program rewrote the file.
const std::string kOnePair =
    "[Num]\r\nNumber=1\r\nQueldaUrlList=\r\n[1]\r\nCport=8080\r\nIP=10.0.0.1\r\nSport=80\r\n";

TEST(VexholdUiFile, AFileTooLargeIsReportedOnceShownListedEmptyAndNeverRewritten) {
  // 2 << 20 adds 2,097,152 semicolons to the 73-byte pair, giving 2,097,225 bytes, over the 1MB
  // (1,048,576) limit.
  const std::string big = kOnePair + std::string(2 << 20, ';');
  AppSession app(big);
  ASSERT_TRUE(app.Started());
  // The size comes from big.size(), and the same reason is expected in both the read box and the
  // save box.
  const std::string reason =
      "文件有 " + std::to_string(big.size()) + " 字节, 超过 1MB 的上限, 不读取也不改写";
  EXPECT_EQ(Narrow(TakeBox(app, "read-refused")), "读取 setting.ini 失败: " + reason);
  // The pair at the head of the refused file must not be listed.
  EXPECT_EQ(app.RowCount(), 0);
  AddThroughTheEditor(app, L"8081");
  EXPECT_EQ(Narrow(TakeBox(app, "save-refused")), "保存 setting.ini 失败: " + reason);
  // A short pause before checking that no second box followed the first.
  Sleep(300);
  EXPECT_FALSE(app.OtherDialogOpen(kApp)) << "more than one box for one refused save";
  EXPECT_EQ(app.RowCount(), 0);
  EXPECT_TRUE(app.ReadSettingFile() == big) << "the refused file was rewritten";
}

TEST(VexholdUiFile, AReadOnlyFileSaysSoAndTheListShowsTheFile) {
  AppSession app(kOnePair);
  ASSERT_TRUE(app.Started());
  const std::wstring path = app.Directory() + L"\\setting.ini";
  // The attribute is set after start, so the read succeeds and only the later save fails.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  AddThroughTheEditor(app, L"8081");
  wchar_t system[256] = {};
  // The expected reason is the system's simplified Chinese text for ERROR_ACCESS_DENIED, so the
  // check depends on that language's messages being installed.
  FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
      MAKELANGID(LANG_CHINESE_SIMPLIFIED, SUBLANG_CHINESE_SIMPLIFIED), system, 256, nullptr);
  std::wstring reason = system;
  // System messages end in CRLF and may carry trailing spaces; these are trimmed before comparing.
  while (!reason.empty() &&
         (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
    reason.pop_back();
  EXPECT_EQ(Narrow(TakeBox(app, "read-only")), "保存 setting.ini 失败: " + Narrow(reason));
  // After the failed save the list still shows the file's one pair (8080), not the added 8081.
  ASSERT_EQ(app.RowCount(), 1);
  EXPECT_EQ(app.Cell(0, 0), L"8080");
  // The attribute is cleared so the file can be read back and removed.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(app.ReadSettingFile(), kOnePair);
}

}  // namespace
}  // namespace vx::uitest
