/*
 * Reads and writes the mapping pairs of setting.ini through one IniDocument. MappingReads answers
 * every read from whatever document its subclass's Doc() returns. MappingSnapshot holds the
 * document from one LoadProfile, and MappingEdit wraps the document that UpdateProfile lends for
 * one read-modify-replace. Each pair lives in a section named by its decimal index, and the pair
 * count lives in "Num"/"Number". Each MappingStore single operation is exactly one Load or one
 * Update, so a second operation reads the file again.
 */
#include "store/mapping_store.h"

#include <string>
#include <system_error>
#include <utility>

#include "common/setting_file.h"
#include "store/profile_file.h"
#include "store/profile_int.h"

namespace vx {

namespace {

// Names as they appear in the file; lookups match them without regard to ASCII case.
constexpr const char* kCountSection = "Num";
constexpr const char* kCountKey = "Number";
constexpr const char* kUrlListKey = "QueldaUrlList";
constexpr const char* kLocalPortKey = "Cport";
constexpr const char* kAddressKey = "IP";
constexpr const char* kRemotePortKey = "Sport";
// Used when a section has no "IP" key, both on reading and when copying a section.
constexpr const char* kDefaultAddress = "127.0.0.1";

// Pair 3 lives in section "[3]"; the name is plain decimal, with no padding.
std::string SectionName(int section) {
  return std::to_string(section);
}

// A text read into a buffer of `capacity` characters keeps capacity - 1 of them.
std::string CutToCapacity(std::string text, int capacity) {
  // Capacity 16 keeps 15 characters; a capacity of 0 or less keeps none, because 0 - 1 would wrap
  // around as a size_t.
  std::size_t keep = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  if (text.size() > keep) {
    text.resize(keep);
  }
  return text;
}

}  // namespace

int MappingReads::ReadMappingCount(int defaultValue) const {
  // A missing "Num" section and a missing "Number" key both give defaultValue.
  return ini::ProfileIntOr(Doc().GetString(kCountSection, kCountKey), defaultValue);
}

StoredMapping MappingReads::ReadMappingEntry(int section, int portDefault,
                                             int addressCapacity) const {
  std::string name = SectionName(section);
  StoredMapping m;
  // Both ports share the one default; the address has its own default and is cut only after it is
  // chosen.
  m.localPort = ini::ProfileIntOr(Doc().GetString(name, kLocalPortKey), portDefault);
  m.remoteIp =
      CutToCapacity(Doc().GetString(name, kAddressKey).value_or(kDefaultAddress), addressCapacity);
  m.remotePort = ini::ProfileIntOr(Doc().GetString(name, kRemotePortKey), portDefault);
  return m;
}

std::optional<std::string> MappingReads::RawValue(int section, const char* key) const {
  return Doc().GetString(SectionName(section), key);
}

std::optional<std::string> MappingReads::RawCount() const {
  return Doc().GetString(kCountSection, kCountKey);
}

// All four lookups use the same document, so on a snapshot they come from one read of the file.
PairOptionTexts MappingReads::ReadPairOptionTexts(int section) const {
  const std::string name = SectionName(section);
  return PairOptionTexts{Doc().GetString(name, kBindKey), Doc().GetString(name, kAllowKey),
                         Doc().GetString(name, kEnabledKey), Doc().GetString(name, kNameKey)};
}

void MappingEdit::WriteMappingCount(int n) {
  m_doc.SetString(kCountSection, kCountKey, std::to_string(n));
}

void MappingEdit::WriteMappingEntry(int section, const MappingEntry& entry) {
  std::string name = SectionName(section);
  // Inside a section, a new key goes after the last key line, so a fresh section receives Cport,
  // IP, Sport in this order.
  m_doc.SetString(name, kLocalPortKey, entry.localPort);
  m_doc.SetString(name, kAddressKey, entry.remoteIp);
  m_doc.SetString(name, kRemotePortKey, entry.remotePort);
}

void MappingEdit::CopyMappingSection(int from, int to) {
  const std::string source = SectionName(from);
  const std::string target = SectionName(to);
  const std::optional<std::string> address = m_doc.GetString(source, kAddressKey);
  // A missing or unreadable port becomes -1 and is then written as "-1".
  const int localPort = ini::ProfileIntOr(m_doc.GetString(source, kLocalPortKey), -1);
  const int remotePort = ini::ProfileIntOr(m_doc.GetString(source, kRemotePortKey), -1);
  // The keys the window does not know (and those it edits elsewhere) must
  // not be lost, nor left behind from the pair that was here.
  m_doc.CopySectionKeys(source, target);
  // Ports are rewritten as plain decimal: "07003" in the source arrives as "7003", and "082"
  // arrives as "82".
  m_doc.SetString(target, kLocalPortKey, std::to_string(localPort));
  const std::string cut = CutToCapacity(address.value_or(kDefaultAddress), 128);
  if (!address || cut != *address) {
    m_doc.SetString(target, kAddressKey, cut);
  }
  m_doc.SetString(target, kRemotePortKey, std::to_string(remotePort));
}

void MappingEdit::ClearMappingSection(int section) {
  m_doc.ClearSectionKeys(SectionName(section));
}

// Keys that already exist are overwritten, and everything else in the file stays.
void MappingEdit::CreateMappingFile() {
  m_doc.SetString(kCountSection, kCountKey, "0");
  m_doc.SetString(kCountSection, kUrlListKey, "");
}

bool MappingEdit::WritePairOptions(int section, const PairOptionTexts& options) {
  const std::string name = SectionName(section);
  bool changed = false;
  auto write = [&](const char* key, const std::optional<std::string>& value,
                   const char* missingMeans) {
    const std::optional<std::string> old = m_doc.GetString(name, key);
    const std::string wanted = value.value_or(missingMeans);
    // A missing Enabled key with a wanted value of "1" is skipped, because "1" equals
    // missingMeans; a wanted value of "0" writes the key. An existing key is written only when its
    // text differs.
    if (old ? *old == wanted : wanted == missingMeans)
      return;
    m_doc.SetString(name, key, wanted);
    changed = true;
  };
  write(kBindKey, options.bind, "");
  write(kAllowKey, options.allow, "");
  write(kEnabledKey, options.enabled, "1");
  write(kNameKey, options.name, "");
  return changed;
}

MappingStore::MappingStore(std::filesystem::path iniPath) : m_path(std::move(iniPath)) {}

MappingSnapshot MappingStore::Load() const {
  ini::LoadedProfile loaded = ini::LoadProfile(m_path);
  MappingSnapshot snapshot;
  // The snapshot owns its document. m_missing records whether the file was absent, and m_status
  // drives Refused().
  snapshot.m_doc = std::move(loaded.text.Document());
  snapshot.m_status = loaded.status;
  snapshot.m_missing = loaded.result == ini::ReadResult::kMissing;
  return snapshot;
}

ini::IoStatus MappingStore::Update(const std::function<bool(MappingEdit&)>& edit) {
  // Wraps the lent document in a MappingEdit; the edit's returned bool decides whether anything is
  // saved.
  return ini::UpdateProfile(m_path, [&](ini::IniDocument& doc) {
    MappingEdit mapping(doc);
    return edit(mapping);
  });
}

// Each call reads the file afresh, so two such calls may see different versions; use one Load() to
// get consistent values.
int MappingStore::ReadMappingCount(int defaultValue) const {
  return Load().ReadMappingCount(defaultValue);
}

StoredMapping MappingStore::ReadMappingEntry(int section, int portDefault,
                                             int addressCapacity) const {
  return Load().ReadMappingEntry(section, portDefault, addressCapacity);
}

ini::IoStatus MappingStore::WriteMappingCount(int n) {
  // Always returns true, so the write is always submitted for saving.
  return Update([n](MappingEdit& e) {
    e.WriteMappingCount(n);
    return true;
  });
}

// The three keys reach the file in one replacement, in their usual order, so a
// pair is never stored half old and half new.
ini::IoStatus MappingStore::WriteMappingEntry(int section, const MappingEntry& entry) {
  return Update([&](MappingEdit& e) {
    e.WriteMappingEntry(section, entry);
    return true;
  });
}

// Read and written in one step, so a hand edit cannot slip in between.
ini::IoStatus MappingStore::CopyMappingSection(int from, int to) {
  return Update([&](MappingEdit& e) {
    e.CopyMappingSection(from, to);
    return true;
  });
}

ini::IoStatus MappingStore::CreateMappingFile() {
  return Update([](MappingEdit& e) {
    e.CreateMappingFile();
    return true;
  });
}

std::filesystem::path DefaultMappingPath() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  // If the current directory cannot be found, the bare file name is returned, which is still a
  // path relative to the working directory.
  if (ec) {
    return std::filesystem::path(kSettingFileName);
  }
  return dir / kSettingFileName;
}

std::string ReadFailureText(const std::string& name, const ini::IoStatus& status) {
  return "读取 " + name + " 失败: " + ini::DescribeIoStatus(status);
}

}  // namespace vx
