#include "serve/pair_config.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "common/setting_file.h"
#include "engine/endpoint_text.h"
#include "serve/text/messages.h"
#include "store/mapping_store.h"

namespace vx {

namespace {

bool AllDigits(const std::string& s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// Leading zeros allowed; nothing above INT32_MAX.
std::optional<int> ParseCountText(const std::string& text) {
  if (!AllDigits(text))
    return std::nullopt;
  std::size_t i = text.find_first_not_of('0');
  if (i == std::string::npos)
    return 0;
  if (text.size() - i > 10)
    return std::nullopt;
  long long value = std::stoll(text.substr(i));
  if (value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(value);
}

// A section header alone, or nothing at all, is what a cut-off write leaves.
bool HoldsSection(const MappingSnapshot& file, int section) {
  return file.RawValue(section, "Cport") || file.RawValue(section, "IP") ||
         file.RawValue(section, "Sport");
}

// Under the writers' lock: a file that appeared meanwhile is somebody's and
// stays as it is.
ini::IoStatus CreateIfStillMissing(MappingStore& store, bool* created) {
  return store.Update([&](MappingEdit& e) {
    std::error_code ec;
    if (std::filesystem::symlink_status(store.Path(), ec).type() !=
        std::filesystem::file_type::not_found)
      return false;
    e.CreateMappingFile();
    *created = true;
    return true;
  });
}

}  // namespace

std::uint16_t ParsePortText(const std::string& text) {
  if (!AllDigits(text))
    return 0;
  std::size_t i = 0;
  while (i + 1 < text.size() && text[i] == '0')
    ++i;  // "080" is 80
  if (text.size() - i > 5)
    return 0;
  long value = std::stol(text.substr(i));
  if (value < 1 || value > 65535)
    return 0;
  return static_cast<std::uint16_t>(value);
}

bool ValidatePair(int section, const std::string& localPort, const std::string& remoteHost,
                  const std::string& remotePort, ServePair* pair, std::string* problem) {
  std::uint16_t lp = ParsePortText(localPort);
  if (lp == 0) {
    *problem = msg::BadLocalPort(section, localPort);
    return false;
  }
  if (!engine::ParseLiteralAddress(remoteHost) && !engine::IsHostName(remoteHost)) {
    bool looksNumeric =
        !remoteHost.empty() && remoteHost.find_first_not_of("0123456789.") == std::string::npos;
    *problem = looksNumeric ? msg::BadRemoteAddress(section, remoteHost)
                            : msg::BadRemoteHost(section, remoteHost);
    return false;
  }
  std::uint16_t rp = ParsePortText(remotePort);
  if (rp == 0) {
    *problem = msg::BadRemotePort(section, remotePort);
    return false;
  }
  pair->section = section;
  pair->localPort = lp;
  pair->remoteHost = remoteHost;
  pair->remotePort = rp;
  return true;
}

namespace {

bool SameLetters(const std::string& text, const char* lower) {
  std::size_t i = 0;
  for (; i < text.size() && lower[i] != '\0'; ++i) {
    char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i])
      return false;
  }
  return i == text.size() && lower[i] == '\0';
}

}  // namespace

bool ParseProtocol(int section, const std::optional<std::string>& text, engine::Protocol* protocol,
                   std::string* problem) {
  if (!text || text->empty() || SameLetters(*text, "tcp")) {
    *protocol = engine::Protocol::kTcp;
    return true;
  }
  if (SameLetters(*text, "udp")) {
    *protocol = engine::Protocol::kUdp;
    return true;
  }
  *problem = msg::BadProtocol(section, *text);
  return false;
}

}  // namespace vx

namespace vx {

ServeConfig ReadServeConfig(MappingStore& store, bool createIfMissing) {
  ServeConfig config;
  const std::string path = store.Path().u8string();
  // One snapshot of the file for the count and every pair, so an edit saved
  // in the middle cannot mix two versions.
  MappingSnapshot snapshot = store.Load();
  if (snapshot.Refused()) {
    // Unreadable or too large: never created over, never rewritten.
    config.problems.push_back(msg::FileUnusable(path));
    config.problems.push_back(ReadFailureText(path, snapshot.Status()));
    return config;
  }
  if (snapshot.Missing()) {
    if (!createIfMissing) {
      config.problems.push_back(msg::FileUnusable(path));
      return config;
    }
    ini::IoStatus saved = CreateIfStillMissing(store, &config.created);
    if (!saved.Ok()) {
      // The folder cannot take the file, say: the reason, not just the absence.
      config.problems.push_back(msg::FileUnusable(path));
      config.problems.push_back(msg::CreateFailed(path, ini::DescribeIoStatus(saved)));
      return config;
    }
    snapshot = store.Load();
    if (snapshot.Missing() || snapshot.Refused()) {
      config.problems.push_back(msg::FileUnusable(path));
      return config;
    }
  }
  // An operator's file without a usable count is never completed or
  // rewritten: on the package it is a conffile, and guessing loses pairs.
  std::optional<std::string> countText = snapshot.RawCount();
  if (!countText || countText->empty()) {
    config.problems.push_back(msg::CountMissing(path));
    return config;
  }
  std::optional<int> count = ParseCountText(*countText);
  if (!count) {
    // "abc", "0x2" or "-1" would read as some number and stop pairs that run.
    config.problems.push_back(msg::BadCount(*countText));
    return config;
  }
  const int served = std::min(*count, kMaxPairs);
  if (served > 0 && !HoldsSection(snapshot, served)) {
    // A writer that has written the count but not yet its last section.
    config.problems.push_back(msg::CountPastLastSection(*count, served));
    return config;
  }
  config.usable = true;
  if (*count > kMaxPairs)
    config.problems.push_back(msg::CountTooLarge(*count, kMaxPairs));
  // A TCP and a UDP pair may share a port number.
  std::map<std::pair<std::uint16_t, engine::Protocol>, int> firstSectionOfPort;
  for (int s = 1; s <= served; ++s) {
    ServePair pair;
    std::string problem;
    // A missing IP relays to 127.0.0.1, as everywhere else in the product.
    if (!ValidatePair(s, snapshot.RawValue(s, "Cport").value_or(""),
                      snapshot.RawValue(s, "IP").value_or("127.0.0.1"),
                      snapshot.RawValue(s, "Sport").value_or(""), &pair, &problem)) {
      config.problems.push_back(problem);
      continue;
    }
    if (!ParseProtocol(s, snapshot.RawValue(s, "Proto"), &pair.protocol, &problem)) {
      config.problems.push_back(problem);
      continue;
    }
    auto [it, inserted] =
        firstSectionOfPort.emplace(std::make_pair(pair.localPort, pair.protocol), s);
    if (!inserted) {
      config.problems.push_back(msg::DuplicateLocalPort(s, pair.localPort, it->second,
                                                        pair.protocol == engine::Protocol::kUdp));
      continue;
    }
    config.pairs.push_back(pair);
  }
  return config;
}

}  // namespace vx
