// The main window's command logic: the list, the count refresh, and the
// Start, Stop, Add, Modify and Delete commands.
#pragma once

#include <string>
#include <vector>

#include "control/mapping_view.h"
#include "relay/slot_tables.h"
#include "store/mapping_store.h"

namespace vx {

class MappingController {
 public:
  MappingController(IMappingView& view, MappingStore& store, RelaySlotTables& tables);

  // Window initialisation: table start values, list, button states.
  void Initialise();
  // Once the window shows: a file that could not be read is reported (it is
  // shown as empty and never rewritten).
  void ReportStartProblems();

  // Returns how the file's read went.
  ini::IoStatus LoadMappingList();
  void RefreshConnectionCounts();
  void OnListClicked();  // NM_CLICK: enables Modify and Delete

  void StartAllRelays();
  void StopAllRelays();
  void AddMapping();
  void ModifyMapping();
  void DeleteMapping();
  // "属性…" of the list's row `row`: Bind, Allow, Enabled and Name.
  void EditPairProperties(int row);

  // What the list shows beside the four columns: whether the row's pair is
  // switched on, and the row's tip (its name, its state, the clients its
  // allow-list turned away while relays run); empty when there is nothing
  // to say.
  bool RowEnabled(int row) const;
  std::string RowTip(int row) const;

  bool IsRunning() const { return m_bRunning; }

 private:
  void ShowFileAsItIs(int count);
  // A save that did not happen: the reason, then the list as the file is.
  void ShowSaveFailure(const ini::IoStatus& status);
  void RefreshConnectionCounts(int n);
  // Starts the pair of `section` with relay index t; a value it cannot use
  // is reported, naming the pair, the key and the value.
  void StartPairRelay(int t, int section);
  // A restart of the relay serving `section` in two halves, so that the
  // list is rebuilt while it stops: the request returns the relay index to
  // start it with again (0: none served the section), the second half waits
  // for the stop and starts the pair from the file.
  int RequestSectionStop(int section);
  void StartSectionAfterStop(int section, int t);

  struct RowInfo {
    bool enabled = true;
    std::string name;
    std::string problem;  // why the pair would not start, or empty
  };

  IMappingView& m_view;
  MappingStore& m_store;
  RelaySlotTables& m_tables;
  bool m_bRunning = false;
  ini::IoStatus m_startRead;
  std::vector<RowInfo> m_rows;  // by row, as the list was last loaded
};

}  // namespace vx
