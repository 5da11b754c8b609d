// Every text vexhold-serve writes itself (Simplified Chinese, like the rest of
// the product), in one place. The relays' own messages come from the relay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::msg {

// The usage, then `options` (the option rows), then the exit codes.
std::string HelpText(const std::string& options);
// Like the other command-line texts, VersionText ends with a newline, so it can be written out as
// is.
std::string VersionText();
std::string UnknownOption(const std::string& arg);
std::string MissingValue(const std::string& option);
std::string SeeHelp();
std::string BadOptionValue(const std::string& option, const std::string& value,
                           const std::string& expected);

// A value from a file or the command line as the log may show it: control
// characters and bytes that are not UTF-8 escaped (\xNN), and cut after
// `limit` characters with the full length said.
std::string Printable(std::string_view value, std::size_t limit = 64);

// Each text that takes a path shows it through Printable, cut at 1024 characters.
std::string FileCreated(const std::string& path);
std::string FileUnusable(const std::string& path);
std::string CreateFailed(const std::string& path, const std::string& reason);
std::string CountMissing(const std::string& path);
// text is the raw Number value, shown through Printable at the default 64-character limit.
std::string BadCount(const std::string& text);
// Both numbers are printed as given; nothing here compares them.
std::string CountPastLastSection(int count, int lastSection);
std::string CountTooLarge(int count, int served);
std::string BadLocalPort(int section, const std::string& text);
std::string BadRemoteAddress(int section, const std::string& text);
std::string BadRemoteHost(int section, const std::string& text);
std::string BadRemotePort(int section, const std::string& text);
// udp defaults to false, so TCP callers pass only the first three arguments.
std::string DuplicateLocalPort(int section, unsigned port, int firstSection, bool udp = false);
std::string BadProtocol(int section, const std::string& text);

// canReload only adds the note that SIGHUP rereads the file.
std::string Starting(const std::string& path, bool canReload);
// `udp`: the pair relays UDP (said in the text); otherwise TCP, as always.
std::string StartingPair(int section, unsigned localPort, const std::string& host,
                         unsigned remotePort, bool udp = false);
std::string StoppingPair(int section, unsigned localPort, const std::string& host,
                         unsigned remotePort, bool udp = false);
std::string RunningSummary(int running, int configured);
std::string StatusListening(const std::string& address);
// code is printed as a plain decimal number.
std::string StatusUnavailable(const std::string& address, int code);
std::string NothingRunning();
std::string StopRequested();
std::string StillWaiting(int left);
std::string ForcedExit();
std::string Stopped();
std::string ReloadRequested(const std::string& path);
std::string ReloadKeptOld();
std::string ReloadDone(int kept, int stopped, int started);
std::string ConnectionOpened(unsigned localPort, const std::string& peer);
std::string ConnectionClosed(unsigned localPort, const std::string& peer);
std::string LinesDropped(unsigned long long n);

std::string OpenFileLimitRaised(long before, long now);
// The six counters, in order: open, served, refused, up, down and acceptFailures. Each is printed
// with %llu, so all six must stay unsigned long long.
std::string PairFigures(int section, unsigned localPort, const std::string& host,
                        unsigned remotePort, unsigned long long open, unsigned long long served,
                        unsigned long long refused, unsigned long long up, unsigned long long down,
                        unsigned long long acceptFailures);
// One snapshot of a UDP pair's counters for UdpPairFigures. No member has an initializer, so a
// caller must set all eight, or value-initialize the struct, before passing it.
struct UdpFigures {
  unsigned long long open, served, datagramsUp, bytesUp, datagramsDown, bytesDown, dropped,
      unreachable;
};
std::string UdpPairFigures(int section, unsigned localPort, const std::string& host,
                           unsigned remotePort, const UdpFigures& f);
std::string ConnectionLimitReached(unsigned localPort, int limit);
std::string ConnectionLimitBurstEnded(unsigned localPort, unsigned long long refused);
std::string NameUnresolved(unsigned localPort, const std::string& name, int code);
// failures is printed as given, as the count of failures in between.
std::string DescriptorsAvailableAgain(unsigned localPort, unsigned long long failures);
std::string UdpSessionOpened(unsigned localPort, const std::string& peer);
std::string UdpSessionClosed(unsigned localPort, const std::string& peer);
std::string UdpSessionLimitReached(unsigned localPort, int limit);
std::string UdpSessionLimitBurstEnded(unsigned localPort, unsigned long long dropped);
std::string UdpNameUnresolved(unsigned localPort, const std::string& name, int code);

// --watch.
std::string Watching(const std::string& path);
std::string WaitingForChanges();
std::string WatchFileChanged(const std::string& path);
std::string WatchFileMissing(const std::string& path);
std::string WatchWaitingForWriter(const std::string& path);
// error is printed in decimal, and the text promises a retry every 2 seconds.
std::string WatchFailed(const std::string& dir, int error);
std::string WatchResumed(const std::string& dir);

// The Windows service.
std::string BadServiceName(const std::string& text);
std::string ConflictingModes();
std::string NeedAdmin();
std::string ServiceInstalled(const std::string& name, const std::string& dir);
std::string ServiceExists(const std::string& name);
std::string ServiceDirMissing(const std::string& dir);
// The name vexhold-serve gets the plain display text; any other name is added to it in
// parentheses.
std::string ServiceDisplayName(const std::string& name);
std::string ServiceDescription(const std::string& dir);
std::string ServiceInstallFailed(const std::string& name, unsigned long error);
std::string ServiceMissing(const std::string& name);
std::string ServiceRemoved(const std::string& name);
std::string ServiceRemovedLater(const std::string& name);
std::string ServiceRemoveFailed(const std::string& name, unsigned long error);
std::string NotUnderServiceManager();
std::string ServiceStarted(const std::string& name, const std::string& path);
std::string ServiceStopped(const std::string& name);
// exitCode picks the reason shown: kExitStatusUnavailable names the status address, and any other
// code means no pair could run. logPath is cut at 1024 characters.
std::string ServiceStartFailed(const std::string& name, int exitCode, const std::string& logPath);
std::string ServiceParamChange();
// waitedMs is shown as milliseconds, as given.
std::string ServiceStopOverdue(int waitedMs);
std::string LogFileUnusable(const std::string& path);

}  // namespace vx::msg
