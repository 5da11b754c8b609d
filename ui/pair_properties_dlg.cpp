/*
 * Moves a pair's four values between its public fields and the controls. OnInitDialog writes the
 * preset fields into the edits and the checkbox, and OnOK reads them back before closing, so the
 * fields hold edited values only after IDOK.
 */
#include "ui/pair_properties_dlg.h"

#include "res/resource.h"

namespace vx::ui {

CPairPropertiesDlg::CPairPropertiesDlg() : Dialog(IDD_PAIR_PROPERTIES) {}

bool CPairPropertiesDlg::OnInitDialog() {
  Window(Item(IDC_PAIR_NAME)).SetText(m_name);
  Window(Item(IDC_BIND_ADDRESS)).SetText(m_bind);
  Window(Item(IDC_ALLOW_SOURCES)).SetText(m_allow);
  CheckDlgButton(m_hwnd, IDC_PAIR_ENABLED, m_enabled ? BST_CHECKED : BST_UNCHECKED);
  return true;  // focus to the first tab stop, the name
}

void CPairPropertiesDlg::OnOK() {
  m_name = Window(Item(IDC_PAIR_NAME)).Text();
  m_bind = Window(Item(IDC_BIND_ADDRESS)).Text();
  m_allow = Window(Item(IDC_ALLOW_SOURCES)).Text();
  m_enabled = IsDlgButtonChecked(m_hwnd, IDC_PAIR_ENABLED) == BST_CHECKED;
  Dialog::OnOK();
}

}  // namespace vx::ui
