/*
 * Chooses how log lines reach stderr: unchanged, or as journal lines when stderr is the journal's
 * stream. JournalLogWriter strips the Logger's stamp with MessageOfLine and puts the level number
 * in angle brackets before each line of the message through JournalLine. ConsoleLogWriter makes
 * the choice once, when it is called, and returns the chosen writer.
 */
#include "serve/log/log_sinks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "serve/log/console.h"

namespace vx {

std::string MessageOfLine(const std::string& line) {
  // Skips a stamp of kStampWidth characters plus one separator; a line shorter than that gives an
  // empty message.
  std::size_t start = std::min(line.size(), Logger::kStampWidth + 1);
  std::size_t end = line.size();
  if (end > start && line[end - 1] == '\n')
    --end;
  return line.substr(start, end - start);
}

std::string JournalLine(LogLevel level, const std::string& message) {
  // The level's integer value is used as the priority, just as the enum defines it.
  const std::string prefix = "<" + std::to_string(static_cast<int>(level)) + ">";
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = message.find('\n', start);
    out += prefix;
    out.append(message, start, end == std::string::npos ? std::string::npos : end - start);
    out += '\n';
    // A trailing newline ends the output without an extra empty prefixed line; for example,
    // "a\nb\n" at level 4 gives "<4>a\n<4>b\n".
    if (end == std::string::npos || end + 1 == message.size())
      break;
    start = end + 1;
  }
  return out;
}

bool StderrIsJournal() {
#ifdef _WIN32
  return false;
#else
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || *stream == '\0')
    return false;
  char* end = nullptr;
  unsigned long long dev = std::strtoull(stream, &end, 10);
  if (end == stream || *end != ':')
    return false;
  const char* inoText = end + 1;
  unsigned long long ino = std::strtoull(inoText, &end, 10);
  if (end == inoText || *end != '\0')
    return false;
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0)
    return false;
  // JOURNAL_STREAM holds "device:inode", and only a match with stderr's own file counts, so a
  // redirected stderr gets plain lines.
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
#endif
}

Logger::Writer StderrLogWriter() {
  return [](LogLevel, const std::string& line) { WriteStderr(line); };
}

Logger::Writer JournalLogWriter() {
  return [](LogLevel level, const std::string& line) {
    WriteStderr(JournalLine(level, MessageOfLine(line)));
  };
}

Logger::Writer ConsoleLogWriter() {
  return StderrIsJournal() ? JournalLogWriter() : StderrLogWriter();
}

}  // namespace vx
