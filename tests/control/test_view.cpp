/*
 * Implements the scripted window. The list lives in `rows` as four-column arrays and the button
 * states in a map. Each dialog (notice, editor, properties) first records what it was shown, then
 * pops the next queued answer from the front of its deque. A dialog with no queued answer adds a
 * test failure and answers as a refusal (kIdNo or false), so the controller under test goes on.
 */
#include "tests/control/test_view.h"

#include <gtest/gtest.h>

namespace vx::test {

int TestView::InsertRowAtTop(const std::string& column0) {
  Row row;
  row[0] = column0;
  // Inserting at the front shifts every existing row down by one, so the returned index is always
  // 0.
  rows.insert(rows.begin(), row);
  return 0;
}

void TestView::SetCellText(int row, int column, const std::string& text) {
  // Like SetItemText: a row or column that does not exist is no error.
  if (row < 0 || row >= RowCount() || column < 0 || column > 3)
    return;
  rows[row][column] = text;
}

std::string TestView::CellText(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column > 3)
    return {};
  return rows[row][column];
}

void TestView::DeleteAllRows() {
  rows.clear();
  selection = -1;  // the list view drops its selection mark with the rows
}

int TestView::ShowNotice(const std::string& text, unsigned flags) {
  notices.push_back({text, flags});
  if (noticeAnswers.empty()) {
    ADD_FAILURE() << "unscripted notice: " << text;
    return kIdNo;
  }
  const int answer = noticeAnswers.front();
  noticeAnswers.pop_front();
  return answer;
}

bool TestView::RunPropertiesEditor(PairProperties& properties) {
  propertiesPresets.push_back(properties);
  if (propertiesAnswers.empty()) {
    ADD_FAILURE() << "unscripted properties dialog";
    return false;
  }
  const std::optional<PairProperties> answer = propertiesAnswers.front();
  propertiesAnswers.pop_front();
  // A queued nullopt stands for Cancel: the entry keeps the values the controller preset.
  if (!answer)
    return false;
  properties = *answer;
  return true;
}

bool TestView::RunEditor(MappingEntry& entry) {
  editorPresets.push_back(entry);
  if (editorAnswers.empty()) {
    ADD_FAILURE() << "unscripted editor";
    return false;
  }
  const std::optional<MappingEntry> answer = editorAnswers.front();
  editorAnswers.pop_front();
  if (!answer)
    return false;
  entry = *answer;
  return true;
}

bool TestView::Enabled(MappingButton b) const {
  auto it = buttons.find(b);
  // A button that was never set reads as disabled.
  return it != buttons.end() && it->second;
}

std::vector<MappingEntry> TestView::ListedPairs() const {
  std::vector<MappingEntry> out;
  for (const Row& r : rows)
    out.push_back({r[0], r[1], r[2]});
  return out;
}

// Queued answers, trayCalls and propertiesPresets are left as they are.
void TestView::ClearMessages() {
  appMessages.clear();
  notices.clear();
  editorPresets.clear();
}

}  // namespace vx::test
