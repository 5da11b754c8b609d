// The properties of a pair, and the relay restarts that edits make.
#include <optional>
#include <string>

#include "control/control_messages.h"
#include "control/mapping_controller.h"
#include "control/relay_slots.h"
#include "relay/relay_control.h"

namespace vx {

void MappingController::StartPairRelay(int t, int section) {
  PairOptionProblem problem;
  if (StartSectionRelay(m_tables, m_store, t, section, &problem) == SectionStart::kRefused) {
    // The port is read again only to name the pair in the message; a missing key reads as -1.
    const int localPort = m_store.ReadMappingEntry(section, -1, 16).localPort;
    m_view.ShowAppMessage(RefusedPairText(localPort, problem));
  }
}

int MappingController::RequestSectionStop(int section) {
  const int t = RelayIndexOf(m_tables, section);
  if (t != 0)
    RequestStop(m_tables, section);
  return t;
}

void MappingController::StartSectionAfterStop(int section, int t) {
  if (t != 0)
    WaitStopped(m_tables, section, kEditStopPollMs);
  // With no earlier relay, the preferred index equal to the section is used when it is free, and
  // otherwise the lowest free index; 0 means every index is held, so nothing starts.
  const int index = t != 0 ? t : FreeRelayIndex(m_tables, section);
  if (index != 0)
    StartPairRelay(index, section);
}

void MappingController::EditPairProperties(int row) {
  if (row < 0 || row >= m_view.RowCount())
    return;
  const int s = row + 1;
  // The presets come from a fresh read of the file, not from the list, so values edited by hand
  // since the last load show up.
  PairProperties properties = PropertiesFromTexts(m_store.Load().ReadPairOptionTexts(s));
  const PairProperties before = properties;
  if (!m_view.RunPropertiesEditor(properties))
    return;
  if (const std::optional<std::string> problem = PropertiesProblem(properties)) {
    m_view.ShowAppMessage(*problem);
    return;
  }
  // A dialog closed with OK but unchanged saves nothing and restarts no relay.
  if (properties == before)
    return;
  int n = 0;
  bool gone = false;
  bool changed = false;
  // One replacement of the file, as for Modify.
  const ini::IoStatus saved = m_store.Update([&](MappingEdit& file) {
    n = ClampPairCount(file.ReadMappingCount(-1));
    if (s > n) {
      gone = true;
      return false;
    }
    // The write's result goes back to Update and is kept in changed; a write that altered nothing
    // ends the command below, and no restart happens.
    changed = file.WritePairOptions(s, TextsFromProperties(properties));
    return changed;
  });
  if (gone) {
    ShowFileAsItIs(n);
    return;
  }
  if (!saved.Ok()) {
    ShowSaveFailure(saved);
    return;
  }
  if (!changed)
    return;
  // Only a pair whose stored options really changed is restarted, so that its relay picks up the
  // new values from the file.
  const int t = m_bRunning ? RequestSectionStop(s) : 0;
  m_view.DeleteAllRows();
  LoadMappingList();
  if (m_bRunning)
    StartSectionAfterStop(s, t);
}

}  // namespace vx
