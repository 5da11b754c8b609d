// The real vexhold.exe and the keys beside Cport, IP and Sport: every command
// keeps the keys it does not change, and the properties dialog edits Bind,
// Allow, Enabled and Name.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "tests/support/ports.h"
#include "tests/support/sockets.h"
#include "tests/support/test_server.h"
#include "tests/support/app_session.h"

namespace vx::uitest {
namespace {

constexpr int kAdd = 1000, kModify = 1001, kDelete = 1002, kStart = 1003;
constexpr int kRemotePort = 1009, kLocalPort = 1007;
constexpr int kName = 1021, kBind = 1022, kAllow = 1023, kEnabled = 1024;
const std::wstring kEditorCaption = L"增加/修改映射对";
const std::wstring kPropertiesCaption = L"映射对属性";

const std::string kSection1 =
    "[1]\r\nCport=7001\r\nIP=10.0.0.1\r\nSport=80\r\n"
    "Bind=127.0.0.1\r\nAllow=127.0.0.1, 192.168.1.0/24\r\n; kept as written\r\n"
    "Own.Key = spaced value \r\n";
const std::string kSection2 =
    "[2]\r\nName=\xe5\x89\x8d\xe5\x8f\xb0 web\r\nCport=7002\r\nIP=10.0.0.2\r\nSport=81\r\n"
    "Enabled=0\r\n";
const std::string kSection3 =
    "[3]\r\nCport=7003\r\nIP=10.0.0.3\r\nSport=82\r\nAllow=fd00::/8\r\nx-my-tool=42\r\n";

// Waits for a box of the program, checks its text and presses `button`.
void AnswerBox(AppSession& app, const std::wstring& caption, const std::string& text, int button) {
  HWND box = app.FindDialog(caption);
  ASSERT_NE(box, nullptr) << "no box captioned " << Narrow(caption);
  EXPECT_EQ(Narrow(AppSession::BoxText(box)), text);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }, 5000ms, "the box to close"));
}

// Once `closing` (a dialog or box of the command) is gone, the command has
// saved by the time the main window answers: the file is read then, once,
// rather than polled while the program replaces it.
::testing::AssertionResult FileAfterCommand(AppSession& app, HWND closing,
                                            const std::string& expected) {
  if (!WaitFor([&] { return !IsWindow(closing); }, 5000ms, "the command's dialog to close"))
    return ::testing::AssertionFailure() << "the dialog stayed open";
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL,
                      static_cast<UINT>(test::Scaled(10000ms).count()), &ignored);
  const std::string file = app.ReadSettingFile();
  if (file == expected)
    return ::testing::AssertionSuccess();
  app.Screenshot(nullptr, "keys-file-mismatch");
  return ::testing::AssertionFailure() << "setting.ini reads\n" << file << "\nnot\n" << expected;
}

// Opens "属性…" of `row` through its context menu.
HWND OpenProperties(AppSession& app, int row) {
  app.RightClickRow(row);
  HWND menu = app.FindPopupMenu();
  if (menu == nullptr)
    return nullptr;
  app.PostKey(menu, VK_DOWN);
  app.PostKey(menu, VK_RETURN);
  return app.FindDialog(kPropertiesCaption);
}

void SetEdit(HWND edit, const std::wstring& text) {
  AppSession::ClearEdit(edit);
  AppSession::TypeChars(edit, text);
}

TEST(VexholdUiKeys, EveryCommandKeepsTheKeysItDoesNotChange) {
  const std::string head = "[Num]\r\nNumber=3\r\nQueldaUrlList=\r\nMine=num\r\n";
  AppSession app(head + kSection1 + kSection2 + kSection3);
  ASSERT_TRUE(app.Started());
  ASSERT_EQ(app.RowCount(), 3);

  // Modify: only the edited value changes.
  app.SelectRow(1);
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(app.MainItem(kModify)) != FALSE; }, 3000ms,
                      "Modify to be enabled"));
  AppSession::Click(app.MainItem(kModify));
  HWND editor = app.FindDialog(kEditorCaption);
  ASSERT_NE(editor, nullptr);
  SetEdit(GetDlgItem(editor, kRemotePort), L"91");
  AppSession::Click(GetDlgItem(editor, IDOK));
  std::string section2 = kSection2;
  section2.replace(section2.find("Sport=81"), 8, "Sport=91");
  EXPECT_TRUE(FileAfterCommand(app, editor, head + kSection1 + section2 + kSection3));

  // Add: a new section; the others as they were.
  AppSession::Click(app.MainItem(kAdd));
  editor = app.FindDialog(kEditorCaption);
  ASSERT_NE(editor, nullptr);
  SetEdit(GetDlgItem(editor, kLocalPort), L"7004");
  AppSession::Click(GetDlgItem(editor, IDOK));
  const std::string added = "[4]\r\nCport=7004\r\nIP=127.0.0.1\r\nSport=80\r\n";
  std::string head4 = head;
  head4.replace(head4.find("Number=3"), 8, "Number=4");
  EXPECT_TRUE(FileAfterCommand(app, editor, head4 + kSection1 + section2 + kSection3 + added));

  // Delete of the first row: the last pair moves into it whole.
  app.SelectRow(0);
  AppSession::Click(app.MainItem(kDelete));
  HWND confirm = app.FindDialog(L"提示");
  AnswerBox(app, L"提示", "此操作将不可恢复\n你确定要删除吗?\n", IDYES);
  EXPECT_TRUE(FileAfterCommand(
      app, confirm,
      head + "[1]\r\nCport=7004\r\nIP=127.0.0.1\r\nSport=80\r\n" + section2 + kSection3 + added));
  ASSERT_TRUE(WaitFor([&] { return app.RowCount() == 3; }, 5000ms, "three rows"));
  EXPECT_EQ(Narrow(app.Cell(0, 0)), "7004");
}

TEST(VexholdUiKeys, ThePropertiesDialogEditsTheFourKeysAndTheListFollows) {
  test::TestServer backend(test::TestServer::kEcho);
  const std::uint16_t p1 = test::FreePort();
  const std::uint16_t p2 = test::FreePort();
  const std::string b = std::to_string(backend.Port());
  const std::string file =
      "[Num]\r\nNumber=2\r\nQueldaUrlList=\r\n[1]\r\nCport=" + std::to_string(p1) +
      "\r\nIP=127.0.0.1\r\nSport=" + b + "\r\n[2]\r\nCport=" + std::to_string(p2) +
      "\r\nIP=127.0.0.1\r\nSport=" + b + "\r\nEnabled=0\r\nName=two\r\n";
  AppSession app(file);
  ASSERT_TRUE(app.Started());
  ASSERT_EQ(app.RowCount(), 2);
  // A pair switched off: the list gives tips; the four columns are as ever.
  EXPECT_NE(app.ListExtendedStyle() & LVS_EX_INFOTIP, 0u);
  EXPECT_EQ(Narrow(app.Cell(1, 0)), std::to_string(p2));
  app.Screenshot(app.Main(), "properties-list-disabled");

  HWND dlg = OpenProperties(app, 0);
  ASSERT_NE(dlg, nullptr) << "the context menu did not open the properties";
  EXPECT_EQ(AppSession::Text(GetDlgItem(dlg, kName)), L"");
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kEnabled), BM_GETCHECK, 0, 0), BST_CHECKED);
  SetEdit(GetDlgItem(dlg, kName), L"前台");
  SetEdit(GetDlgItem(dlg, kBind), L"127.0.0.1");
  SetEdit(GetDlgItem(dlg, kAllow), L"127.0.0.1, 10.0.0.0/33");
  app.Screenshot(dlg, "properties-dialog");
  AppSession::Click(GetDlgItem(dlg, IDOK));
  AnswerBox(app, L"vexhold",
            "允许来源 \"127.0.0.1, 10.0.0.0/33\" 无效: \"10.0.0.0/33\" 前缀长度超过 32!", IDOK);
  EXPECT_EQ(app.ReadSettingFile(), file);

  dlg = OpenProperties(app, 0);
  ASSERT_NE(dlg, nullptr);
  SetEdit(GetDlgItem(dlg, kName), L"前台");
  SetEdit(GetDlgItem(dlg, kBind), L"127.0.0.1");
  SetEdit(GetDlgItem(dlg, kAllow), L"127.0.0.1");
  AppSession::Click(GetDlgItem(dlg, IDOK));
  std::string expected = file;
  expected.insert(expected.find("[2]"),
                  "Bind=127.0.0.1\r\nAllow=127.0.0.1\r\nName=\xe5\x89\x8d\xe5\x8f\xb0\r\n");
  ASSERT_TRUE(FileAfterCommand(app, dlg, expected));

  // Running: the pair switched off does not listen; a client the allow-list
  // does not name is closed and never reaches the backend.
  AppSession::Click(app.MainItem(kStart));
  net::UniqueSocket client = test::ConnectWhenListening(p1);
  ASSERT_TRUE(client.Valid());
  ASSERT_TRUE(test::SendAll(client.Get(), "hi"));
  std::string got;
  EXPECT_TRUE(test::RecvExact(client.Get(), 2, &got));
  EXPECT_EQ(got, "hi");
  EXPECT_EQ(backend.Accepted(), 1);
  net::UniqueSocket denied = test::ConnectFrom(net::InetAddr("127.0.0.2"), p1);
  ASSERT_TRUE(denied.Valid());
  EXPECT_TRUE(test::WaitPeerClosed(denied.Get()));
  EXPECT_EQ(backend.Accepted(), 1);
  EXPECT_FALSE(test::ConnectTo(p2).Valid());

  // Switched on while running: just that pair starts.
  app.TrayNotify(WM_LBUTTONDBLCLK);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(app.Main()) != FALSE; }, 5000ms,
                      "the window to come back"));
  dlg = OpenProperties(app, 1);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(Narrow(AppSession::Text(GetDlgItem(dlg, kName))), "two");
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kEnabled), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  AppSession::Click(GetDlgItem(dlg, kEnabled));
  ASSERT_TRUE(WaitFor(
      [&] { return SendMessageW(GetDlgItem(dlg, kEnabled), BM_GETCHECK, 0, 0) == BST_CHECKED; },
      3000ms, "the switch to turn on"));
  AppSession::Click(GetDlgItem(dlg, IDOK));
  net::UniqueSocket second = test::ConnectWhenListening(p2);
  ASSERT_TRUE(second.Valid());
  ASSERT_TRUE(test::SendAll(second.Get(), "yo"));
  std::string reply;
  EXPECT_TRUE(test::RecvExact(second.Get(), 2, &reply));
  EXPECT_EQ(reply, "yo");
  // The first pair's connection went on meanwhile.
  ASSERT_TRUE(test::SendAll(client.Get(), "ok"));
  std::string still;
  EXPECT_TRUE(test::RecvExact(client.Get(), 2, &still));
  EXPECT_EQ(still, "ok");
}

}  // namespace
}  // namespace vx::uitest
