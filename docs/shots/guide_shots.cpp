// Takes the user guide's pictures from the real vexhold.exe: each window and
// message box an operator meets, in the order the guide explains them. Every
// pair relays to loopback. Run by scripts/guide-screenshots.sh.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "support/app_session.h"
#include "support/ports.h"
#include "support/sockets.h"
#include "support/test_server.h"

namespace {

using namespace vx::uitest;
namespace net = vx::net;
namespace test = vx::test;

// These are control IDs in the main window and the pair editor. MainItem and GetDlgItem look
// controls up by these numbers.
constexpr int kAdd = 1000, kModify = 1001, kDelete = 1002, kStart = 1003, kStop = 1004;
constexpr int kLocalPort = 1007, kRemotePort = 1009, kRemoteIp = 1013;
// These are the captions FindDialog matches. kApp is used for the boxes shot as duplicate-port,
// port-range and port-in-use, kEditorCaption for the pair editor, and kNotice for the select-row
// and delete prompts.
const std::wstring kApp = L"vexhold";
const std::wstring kEditorCaption = L"增加/修改映射对";
const std::wstring kNotice = L"提示";

// Check counts failures instead of stopping, so every later shot is still attempted. main returns
// 1 if any check failed.
int g_failures = 0;

bool Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "guide_shots: %s\n", what);
    ++g_failures;
  }
  return ok;
}

void Fill(HWND editor, const std::wstring& local, const std::wstring& remote) {
  HWND lp = GetDlgItem(editor, kLocalPort);
  HWND rp = GetDlgItem(editor, kRemotePort);
  AppSession::ClearEdit(lp);
  AppSession::TypeChars(lp, local);
  AppSession::ClearEdit(rp);
  AppSession::TypeChars(rp, remote);
  SendMessageW(GetDlgItem(editor, kRemoteIp), IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 1));
}

// Add with the given values; `shot` photographs the filled editor first.
bool Add(AppSession& app, const std::wstring& local, const std::wstring& remote,
         const char* shot = nullptr) {
  // Add succeeds once OK is clicked, not once a row appears. Callers wait on RowCount or on the
  // box that follows.
  AppSession::Click(app.MainItem(kAdd));
  HWND editor = app.FindDialog(kEditorCaption);
  if (!Check(editor != nullptr, "the editor did not open"))
    return false;
  Fill(editor, local, remote);
  if (shot)
    app.Screenshot(editor, shot);
  AppSession::Click(GetDlgItem(editor, IDOK));
  return true;
}

// Photographs the box with `caption`, then presses `button`.
void Box(AppSession& app, const std::wstring& caption, int button, const char* shot) {
  // A missing box is reported under the shot's own name.
  HWND box = app.FindDialog(caption);
  if (!Check(box != nullptr, shot))
    return;
  app.Screenshot(box, shot);
  // PostMessage returns at once rather than waiting on the box's handling. The wait that follows
  // confirms the box has closed.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(box); }, 5000ms, "!IsWindow(box)");
}

void Window(AppSession& app) {
  // These backends tag their replies, so a round trip shows which one answered; "up" sent through
  // p1 comes back as "web:up".
  test::TaggedEchoServer web("web:"), db("db:");
  std::wstring p1 = std::to_wstring(test::FreePort());
  std::wstring p2 = std::to_wstring(test::FreePort());
  std::wstring b1 = std::to_wstring(web.Port()), b2 = std::to_wstring(db.Port());

  app.Screenshot(app.Main(), "01-main-empty");
  Add(app, p1, b1, "02-editor");
  Check(WaitFor([&] { return app.RowCount() == 1; }, 5000ms, "app.RowCount() == 1"),
        "the first pair was not added");
  Add(app, p2, b2);
  Check(WaitFor([&] { return app.RowCount() == 2; }, 5000ms, "app.RowCount() == 2"),
        "the second pair was not added");
  app.Screenshot(app.Main(), "03-main-pairs");

  // Reusing p1, which the first pair already holds, should raise the duplicate-port box. Local
  // port 0 should raise the range box.
  Add(app, p1, L"81");
  Box(app, kApp, IDOK, "04-duplicate-port");
  Add(app, L"0", L"81");
  Box(app, kApp, IDOK, "05-port-range");
  app.ClickList(100, 200);
  // Modify is clicked only once it is enabled. The box expected next is the notice shot as
  // 06-select-row.
  WaitFor([&] { return IsWindowEnabled(app.MainItem(kModify)) != FALSE; }, 3000ms,
          "IsWindowEnabled(app.MainItem(kModify)) != FALSE");
  AppSession::Click(app.MainItem(kModify));
  Box(app, kNotice, IDOK, "06-select-row");
  app.SelectRow(1);
  AppSession::Click(app.MainItem(kDelete));
  // Answering No keeps both pairs listed for the Start step.
  Box(app, kNotice, IDNO, "07-delete-confirm");

  AppSession::Click(app.MainItem(kStart));
  Check(WaitFor([&] { return !IsWindowVisible(app.Main()); }, 10000ms,
                "!IsWindowVisible(app.Main())"),
        "Start did not hide");
  Sleep(500);
  // The whole screen; the script cuts it down to the notification area.
  app.Screenshot(nullptr, "08-tray");
  net::UniqueSocket held;
  // The relay may not answer right after Start, so this retries with a fresh connection until
  // "web:up" comes back.
  WaitFor(
      [&] {
        return test::RoundTrip(static_cast<std::uint16_t>(std::stoi(p1)), "up", 1000ms) == "web:up";
      },
      5000ms,
      "test::RoundTrip(static_cast<std::uint16_t>(std::stoi(p1)), \"up\", 1000ms) == \"web:up\"");
  // This connection stays open in `held`, so cell (0, 3) shows 1 in the running shot. It is closed
  // before Stop.
  test::RoundTrip(static_cast<std::uint16_t>(std::stoi(p1)), "hold", 3000ms, &held);
  // A double-click on the tray icon restores the hidden main window.
  app.TrayNotify(WM_LBUTTONDBLCLK);
  Check(WaitFor([&] { return IsWindowVisible(app.Main()) != FALSE; }, 5000ms,
                "IsWindowVisible(app.Main()) != FALSE"),
        "not restored");
  Check(WaitFor([&] { return app.Cell(0, 3) == L"1"; }, 5000ms, "app.Cell(0, 3) == L\"1\""),
        "the count did not show 1");
  app.Screenshot(app.Main(), "09-main-running");
  held.Reset();
  AppSession::Click(app.MainItem(kStop));
  WaitFor([&] { return IsWindowEnabled(app.MainItem(kStart)) != FALSE; }, 8000ms,
          "IsWindowEnabled(app.MainItem(kStart)) != FALSE");

  app.SysCommand(0x10);
  HWND about = app.FindDialog(L"关于 Vexhold");
  if (Check(about != nullptr, "no about box")) {
    app.Screenshot(about, "10-about");
    AppSession::Click(GetDlgItem(about, IDOK));
    WaitFor([&] { return !IsWindow(about); }, 3000ms, "!IsWindow(about)");
  }
}

// A pair whose port another program holds: the relay's own box.
void PortInUse() {
  std::uint16_t port = test::FreePort();
  test::PortHolder busy(port);
  // The pair's local port is the one PortHolder already holds, so Start cannot bind it.
  std::string ini = "[Num]\r\nNumber=1\r\nQueldaUrlList=\r\n[1]\r\nCport=" + std::to_string(port) +
                    "\r\nIP=127.0.0.1\r\nSport=9\r\n";
  AppSession app(ini);
  if (Check(app.Started(), "the second session did not start")) {
    AppSession::Click(app.MainItem(kStart));
    Box(app, kApp, IDOK, "11-port-in-use");
    // After the box, the window is restored from the tray before Stop is clicked.
    app.TrayNotify(WM_LBUTTONDBLCLK);
    WaitFor([&] { return IsWindowVisible(app.Main()) != FALSE; }, 5000ms,
            "IsWindowVisible(app.Main()) != FALSE");
    AppSession::Click(app.MainItem(kStop));
    WaitFor([&] { return IsWindowEnabled(app.MainItem(kStart)) != FALSE; }, 8000ms,
            "IsWindowEnabled(app.MainItem(kStart)) != FALSE");
  }
  busy.Release();
}

}  // namespace

// Winsock must be started before the test servers and RoundTrip use sockets.
int main() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  {
    // The inner scope ends the first session before PortInUse starts a second one.
    AppSession app;
    if (!Check(app.Started(), "the main window did not appear"))
      return 1;
    Window(app);
  }
  PortInUse();
  WSACleanup();
  return g_failures == 0 ? 0 : 1;
}
