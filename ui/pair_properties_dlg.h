// The properties of one pair (template 130): name, listen address, allowed
// sources and the enabled switch. It only moves values: the caller presets
// them, runs it and reads them back on IDOK; the checks are the caller's.
#pragma once

#include <string>

#include "ui/framework/dialog.h"

namespace vx::ui {

class CPairPropertiesDlg : public Dialog {
 public:
  CPairPropertiesDlg();

  std::wstring m_name;
  std::wstring m_bind;
  std::wstring m_allow;
  bool m_enabled = true;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

}  // namespace vx::ui
