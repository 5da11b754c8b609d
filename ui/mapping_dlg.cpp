/*
 * Runs the main window, which is both a dialog and the view that MappingController drives. The
 * constructor wires together the store, the tray icon and the controller. OnInitDialog attaches
 * the controls, builds the columns and initialises the controller. It then starts a one-second
 * refresh timer and posts WM_APP_SHOWN. Buttons, list notifications and the timer are forwarded to
 * the controller, which calls back through the IMappingView methods to fill the list, enable
 * buttons and run the editors. Minimising hides the window behind a tray icon, and m_trayPending
 * lets a TaskbarCreated broadcast retry when the shell refused it.
 */
#include "ui/mapping_dlg.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "res/resource.h"
#include "ui/about_dlg.h"
#include "ui/app_name.h"
#include "ui/dpi.h"
#include "ui/framework/text.h"
#include "ui/mapping_edit_dlg.h"
#include "ui/pair_properties_dlg.h"
#include "ui/process_tables.h"
#include "ui/web_link.h"

namespace vx::ui {

namespace {

constexpr wchar_t kTrayTip[] = L"端口映射";
constexpr wchar_t kNoticeCaption[] = L"提示";
// ShowRowMarks adds LVS_EX_INFOTIP on top of this set, and removes it again by restoring exactly
// this set.
constexpr DWORD kListExStyle = LVS_EX_GRIDLINES | LVS_EX_TRACKSELECT | LVS_EX_FULLROWSELECT;
constexpr wchar_t kPropertiesItem[] = L"属性…";

struct ColumnLayout {
  const wchar_t* heading;
  int width;
};
// Widths are at 96 DPI, since m_dpi starts at 96. ApplyDpi scales them to the window, so 80
// becomes MulDiv(80, 144, 96) = 120 at 144 DPI. Each heading's index is the column number that
// SetCellText and CellText take.
constexpr ColumnLayout kColumns[] = {
    {L"本地端口", 80},
    {L"映射IP", 130},
    {L"映射端口", 80},
    {L"连接数", 80},
};

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

// The application icon at a size of its own (the file holds 16 to 64 pixels),
// rather than a 32-pixel one stretched.
HICON LoadAppIcon(int size) {
  return static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR));
}

}  // namespace

// Members are built in declaration order, and m_store is declared before m_controller, so the
// controller receives a constructed store and this view. A failed RegisterWindowMessageW leaves
// m_taskbarCreated at 0, which OnMessage checks for.
CMappingDlg::CMappingDlg()
    : Dialog(IDD_MAPPING_DIALOG),
      m_store(DefaultMappingPath()),
      m_hIcon(LoadIconW(Instance(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_tray(kTrayIconId, WM_TRAYNOTIFY, kTrayTip),
      m_controller(*this, m_store, ProcessSlotTables()),
      m_taskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")) {}

bool CMappingDlg::OnInitDialog() {
  // The wrappers are attached before m_controller.Initialise, because the IMappingView methods it
  // may call reach the list and buttons through them.
  m_btnStop.Attach(Item(IDC_STOP_MAPPING));
  m_btnStart.Attach(Item(IDC_START_MAPPING));
  m_btnDelete.Attach(Item(IDC_DELETE_MAPPING));
  m_btnModify.Attach(Item(IDC_MODIFY_MAPPING));
  m_listMappings.Attach(Item(IDC_MAPPING_LIST));

  AddAboutItem();
  // The notification area is drawn at the system's DPI.
  m_trayImage.Reset(LoadAppIcon(GetSystemMetrics(SM_CXSMICON)));

  // The columns must exist before the controller inserts rows and before ApplyDpi rescales them.
  CreateColumns();
  m_listMappings.SetExtendedStyle(kListExStyle);
  m_controller.Initialise();

  // The Stop command gets a usable button: the template leaves it hidden.
  SetWindowLongPtrW(m_btnStop.Hwnd(), GWL_STYLE,
                    GetWindowLongPtrW(m_btnStop.Hwnd(), GWL_STYLE) | WS_TABSTOP);
  m_btnStop.Show(SW_SHOW);

  Window(Item(IDC_LINK)).SetText(LinkLabelText());
  // At this point m_dpi is still 96, so the columns go from their design widths to the window's
  // DPI.
  ApplyDpi();

  // Each 1000 ms tick refreshes the connection counts. OnDestroy kills the timer.
  SetTimer(m_hwnd, kRefreshTimerId, 1000, nullptr);
  // The call is posted rather than made here, so ReportStartProblems runs from the message loop
  // after the dialog has been shown.
  PostMessageW(m_hwnd, WM_APP_SHOWN, 0, 0);
  return true;  // focus to the first tab stop, Add
}

void CMappingDlg::ApplyDpi() {
  const UINT dpi = WindowDpi(m_hwnd);
  // Each width is scaled from its current value, so a column the user resized keeps its
  // proportion. For example, 120 at 144 DPI goes back to 80 at 96 DPI.
  for (int c = 0, n = m_listMappings.ColumnCount(); c < n; ++c) {
    m_listMappings.SetColumnWidth(
        c, MulDiv(m_listMappings.ColumnWidth(c), static_cast<int>(dpi), static_cast<int>(m_dpi)));
  }
  // The next DPI change scales from this value.
  m_dpi = dpi;

  // The window lets go of the old icons before they are destroyed.
  UniqueIcon smallIcon(LoadAppIcon(SystemMetricAt(SM_CXSMICON, dpi)));
  UniqueIcon bigIcon(LoadAppIcon(SystemMetricAt(SM_CXICON, dpi)));
  // If loading at this size fails, the shared m_hIcon is used instead, and the empty UniqueIcon
  // then owns nothing.
  Send(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon ? bigIcon.Get() : m_hIcon));
  Send(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon ? smallIcon.Get() : m_hIcon));
  m_smallIcon = std::move(smallIcon);
  m_bigIcon = std::move(bigIcon);

  // If the cursor fails to load, m_linkCursor is empty and OnMouseMove falls back to LoadCursorW.
  const int cursor = SystemMetricAt(SM_CXCURSOR, dpi);
  m_linkCursor.Reset(
      static_cast<HCURSOR>(LoadImageW(Instance(), MAKEINTRESOURCEW(IDC_LINK_CURSOR), IMAGE_CURSOR,
                                      cursor, cursor, LR_DEFAULTCOLOR)));
  // The label's place as the dialog manager laid it out for this DPI.
  m_rcLink = Window(Item(IDC_LINK)).RectIn(m_hwnd);
}

void CMappingDlg::AddAboutItem() {
  // FALSE returns the window's own copy of the system menu, which may be changed.
  HMENU menu = GetSystemMenu(m_hwnd, FALSE);
  if (menu == nullptr) {
    return;
  }
  wchar_t text[128] = {};
  // Without the string resource, neither the separator nor the item is added.
  if (LoadStringW(Instance(), IDS_ABOUTBOX, text, static_cast<int>(std::size(text))) > 0) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
  }
}

void CMappingDlg::CreateColumns() {
  int column = 0;
  for (const ColumnLayout& c : kColumns) {
    m_listMappings.InsertColumn(column++, c.heading, c.width);
  }
}

bool CMappingDlg::OnCommand(int id, int code, HWND) {
  // Only clicks are handled; other notifications return false and go to the framework.
  if (code != BN_CLICKED) {
    return false;
  }
  switch (id) {
    case IDC_ADD_MAPPING:
      m_controller.AddMapping();
      return true;
    case IDC_MODIFY_MAPPING:
      m_controller.ModifyMapping();
      return true;
    case IDC_STOP_MAPPING:
      m_controller.StopAllRelays();
      return true;
    case IDC_START_MAPPING:
      m_controller.StartAllRelays();
      return true;
    case IDC_DELETE_MAPPING:
      m_controller.DeleteMapping();
      return true;
    default:
      return false;  // IDOK and IDCANCEL end the dialog
  }
}

bool CMappingDlg::OnNotify(const NMHDR& header, LRESULT& result) {
  // Notifications from any other control are left to the framework.
  if (header.idFrom != IDC_MAPPING_LIST) {
    return false;
  }
  // The notifications below carry more than the header, which the handlers
  // fill in for the list.
  NMHDR& full = const_cast<NMHDR&>(header);
  switch (header.code) {
    case NM_CLICK:
      m_controller.OnListClicked();
      result = 0;
      return true;
    case NM_RCLICK: {
      // For a right click, the list sends an NMITEMACTIVATE. ptAction is in list client
      // coordinates and TrackPopupMenu needs screen ones. iItem is -1 over empty space, which
      // OpenRowMenu rejects.
      const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
      POINT at = click.ptAction;
      ClientToScreen(m_listMappings.Hwnd(), &at);
      OpenRowMenu(click.iItem, at);
      result = 0;
      return true;
    }
    case NM_CUSTOMDRAW:
      // The return value tells the list which draw stages to report next.
      result = OnListCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(full));
      return true;
    case LVN_GETINFOTIPW:
      OnListInfoTip(reinterpret_cast<NMLVGETINFOTIPW&>(full));
      result = 0;
      return true;
    default:
      return false;
  }
}

void CMappingDlg::OpenRowMenu(int row, POINT screen) {
  // This rejects -1 (no item) and any row that no longer exists.
  if (row < 0 || row >= m_listMappings.ItemCount()) {
    return;
  }
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) {
    return;
  }
  AppendMenuW(menu.Get(), MF_STRING, IDM_PAIR_PROPERTIES, kPropertiesItem);
  // With TPM_RETURNCMD, the chosen ID is returned instead of posted as WM_COMMAND, and 0 means the
  // menu was dismissed.
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                                       screen.x, screen.y, 0, m_hwnd, nullptr));
  if (chosen == IDM_PAIR_PROPERTIES) {
    m_controller.EditPairProperties(row);
  }
}

// A pair switched off is drawn in grey text; every other row as usual.
LRESULT CMappingDlg::OnListCustomDraw(NMLVCUSTOMDRAW& draw) const {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // This asks the list for an ITEMPREPAINT for each row.
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      // For item stages, dwItemSpec is the row index.
      if (!m_controller.RowEnabled(static_cast<int>(draw.nmcd.dwItemSpec))) {
        draw.clrText = GetSysColor(COLOR_GRAYTEXT);
      }
      return CDRF_DODEFAULT;
    default:
      return CDRF_DODEFAULT;
  }
}

void CMappingDlg::OnListInfoTip(NMLVGETINFOTIPW& tip) const {
  // With no buffer or no room, there is nothing to write.
  if (tip.pszText == nullptr || tip.cchTextMax <= 0) {
    return;
  }
  const std::wstring text = Widen(m_controller.RowTip(tip.iItem));
  // One character is kept for the terminator. With cchTextMax 80 and a 100-character tip, 79 are
  // copied and the null goes at index 79.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(tip.cchTextMax - 1));
  text.copy(tip.pszText, n);
  tip.pszText[n] = L'\0';
}

bool CMappingDlg::OnMessage(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) {
  switch (msg) {
    case WM_SYSCOMMAND:
      if (OnSysCommand(static_cast<UINT>(wp))) {
        result = TRUE;
        return true;
      }
      return false;
    case WM_PAINT:
      // When the window is not iconic, false lets the normal painting happen.
      return OnPaint();
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<INT_PTR>(m_hIcon);
      return true;
    case WM_TRAYNOTIFY:
      OnTrayNotify(lp);
      result = TRUE;
      return true;
    case WM_TIMER:
      if (wp == kRefreshTimerId) {
        m_controller.RefreshConnectionCounts();
      }
      // Returning false passes the tick on, including other timers' ticks.
      return false;
    case WM_MOUSEMOVE:
      OnMouseMove(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      // Returning false keeps default processing after the cursor check.
      return false;
    case WM_LBUTTONDOWN:
      OnLButtonDown(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return false;
    case WM_DESTROY:
      OnDestroy();
      return false;
    case WM_CONTEXTMENU:
      // The keyboard's menu key (the position is -1, -1): the selected row,
      // with the menu at its left edge.
      if (reinterpret_cast<HWND>(wp) == m_listMappings.Hwnd() && lp == -1) {
        const int row = m_listMappings.SelectionMark();
        // LVM_GETITEMRECT reads the rectangle kind from left, and LVIR_BOUNDS asks for the whole
        // row.
        RECT rc{LVIR_BOUNDS, 0, 0, 0};
        if (row >= 0 && m_listMappings.Send(LVM_GETITEMRECT, static_cast<WPARAM>(row),
                                            reinterpret_cast<LPARAM>(&rc)) != 0) {
          // The menu opens 8 pixels in from the row's left edge, just under it.
          POINT at{rc.left + 8, rc.bottom};
          ClientToScreen(m_listMappings.Hwnd(), &at);
          OpenRowMenu(row, at);
        }
        result = TRUE;
        return true;
      }
      return false;
    case WM_APP_SHOWN:
      m_controller.ReportStartProblems();
      return true;
    case WM_DPICHANGED:
      // The dialog manager lays the window out anew; the rest follows after.
      PostMessageW(m_hwnd, WM_APP_DPI_APPLIED, 0, 0);
      return false;
    case WM_APP_DPI_APPLIED:
      ApplyDpi();
      return true;
    default:
      // The registered ID is only known at run time, so it cannot be a case label. The 0 check
      // keeps a failed registration from matching.
      if (msg == m_taskbarCreated && m_taskbarCreated != 0) {
        OnTaskbarCreated();
        return true;
      }
      return false;
  }
}

bool CMappingDlg::OnSysCommand(UINT nID) {
  // The system uses the low four bits of a system command, so they are masked off before
  // comparing.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal(m_hwnd);
    return true;
  }
  if (nID == SC_MINIMIZE) {
    ShowInTray(true);  // hidden, never minimised
    return true;
  }
  return false;
}

void CMappingDlg::ShowInTray(bool hide) {
  if (hide) {
    // The tray takes the icon loaded at the system's small-icon size, or the shared one if that
    // failed.
    HICON icon = m_trayImage ? m_trayImage.Get() : m_hIcon;
    // An icon that is already shown is not added a second time.
    if (!m_tray.Shown() && !m_tray.Add(m_hwnd, icon)) {
      // No icon, no way back to a hidden window: it stays where it is.
      m_trayPending = true;
      return;
    }
    m_trayPending = false;
    Show(SW_HIDE);
  } else {
    m_trayPending = false;
    // The icon goes away whenever the window comes back.
    m_tray.Remove();
    Show(SW_SHOW);
    // After a tray double click, the window is brought to the front.
    SetForegroundWindow(m_hwnd);
  }
}

// A new shell: it has forgotten our icon, or it is the first one there is.
void CMappingDlg::OnTaskbarCreated() {
  if (m_tray.Shown()) {
    // The icon is re-registered with the new shell.
    if (!m_tray.Readd()) {
      // Hidden, and the new shell refuses the icon: show the window, and
      // try again with the next shell.
      m_trayPending = true;
      Show(SW_SHOW);
    }
  } else if (m_trayPending) {
    ShowInTray(true);
  }
}

void CMappingDlg::OnTrayNotify(LPARAM lParam) {
  // For WM_TRAYNOTIFY, lParam holds the mouse message that happened over the icon.
  if (lParam == WM_LBUTTONDBLCLK) {
    ShowInTray(false);
  }
}

void CMappingDlg::OnMouseMove(POINT point) {
  // Only inside the link's rectangle is the hand cursor set. Default processing follows, because
  // OnMessage returns false.
  if (StrictlyInside(m_rcLink, point)) {
    SetCursor(m_linkCursor ? m_linkCursor.Get()
                           : LoadCursorW(Instance(), MAKEINTRESOURCEW(IDC_LINK_CURSOR)));
  }
}

void CMappingDlg::OnLButtonDown(POINT point) {
  if (StrictlyInside(m_rcLink, point)) {
    OpenWebLink(m_hwnd);
  }
}

bool CMappingDlg::OnPaint() {
  if (!IsIconic(m_hwnd)) {
    return false;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hwnd, &ps);
  Send(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rc;
  GetClientRect(m_hwnd, &rc);
  // The icon is centred, with the +1 rounding half pixels up. A 37-wide client with a 32-pixel
  // icon gives (37 - 32 + 1) / 2 = 3.
  int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hwnd, &ps);
  return true;
}

void CMappingDlg::OnDestroy() {
  // Removing the icon here keeps it from lingering in the notification area after the window is
  // gone.
  KillTimer(m_hwnd, kRefreshTimerId);
  m_tray.Remove();
}

// --- IMappingView

int CMappingDlg::InsertRowAtTop(const std::string& column0) {
  // Index 0 pushes every existing row down by one. The result is the new row's index.
  return m_listMappings.InsertItem(0, Widen(column0));
}

void CMappingDlg::SetCellText(int row, int column, const std::string& text) {
  m_listMappings.SetItemText(row, column, Widen(text));
}

std::string CMappingDlg::CellText(int row, int column) const {
  return Narrow(m_listMappings.ItemText(row, column));
}

void CMappingDlg::DeleteAllRows() {
  m_listMappings.DeleteAllItems();
}

int CMappingDlg::RowCount() const {
  return m_listMappings.ItemCount();
}

int CMappingDlg::SelectionMark() const {
  return m_listMappings.SelectionMark();
}

void CMappingDlg::EnableButton(MappingButton button, bool enable) {
  // MappingButton values are used directly as control IDs.
  HWND control = Item(static_cast<int>(button));
  if (!enable && GetFocus() == control) {
    // Start and Stop grey themselves when clicked: keep the keyboard usable.
    Send(WM_NEXTDLGCTL, 0, FALSE);
  }
  Window(control).Enable(enable);
}

void CMappingDlg::ShowAppMessage(const std::string& text) {
  // As the framework's message box: OK, exclamation icon, the application's name.
  MessageBoxW(m_hwnd, Widen(text).c_str(), AppName().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

int CMappingDlg::ShowNotice(const std::string& text, unsigned flags) {
  // The flags go straight to MessageBoxW, and its button ID (for example IDYES) is returned.
  return MessageBoxW(m_hwnd, Widen(text).c_str(), kNoticeCaption, flags);
}

// The entry is copied in and copied back only on IDOK, so a cancel leaves it untouched.
bool CMappingDlg::RunEditor(MappingEntry& entry) {
  CMappingEditDlg dlg;
  dlg.m_localPort = Widen(entry.localPort);
  dlg.m_remoteIp = Widen(entry.remoteIp);
  dlg.m_remotePort = Widen(entry.remotePort);
  if (dlg.DoModal(m_hwnd) != IDOK) {
    return false;
  }
  entry.localPort = Narrow(dlg.m_localPort);
  entry.remoteIp = Narrow(dlg.m_remoteIp);
  entry.remotePort = Narrow(dlg.m_remotePort);
  return true;
}

// As with RunEditor, the properties are changed only when the dialog ends with IDOK.
bool CMappingDlg::RunPropertiesEditor(PairProperties& properties) {
  CPairPropertiesDlg dlg;
  dlg.m_name = Widen(properties.name);
  dlg.m_bind = Widen(properties.bind);
  dlg.m_allow = Widen(properties.allow);
  dlg.m_enabled = properties.enabled;
  if (dlg.DoModal(m_hwnd) != IDOK) {
    return false;
  }
  properties.name = Narrow(dlg.m_name);
  properties.bind = Narrow(dlg.m_bind);
  properties.allow = Narrow(dlg.m_allow);
  properties.enabled = dlg.m_enabled;
  return true;
}

// Tips only where a row has something to say: a list without names, pairs
// switched off or allow-lists keeps the design's exact styles.
void CMappingDlg::ShowRowMarks(bool shown) {
  m_listMappings.SetExtendedStyle(shown ? kListExStyle | LVS_EX_INFOTIP : kListExStyle);
}

}  // namespace vx::ui
