/*
 * Renders a status snapshot in the Prometheus text format. Family writes each family's HELP and
 * TYPE lines, and Sample writes one line per value. The four per-pair families repeat each pair's
 * label set, which is built once; a PerPair entry adds an optional label and picks a PairFigures
 * counter through a member pointer. The process-wide families follow, with one unlabelled sample
 * each, except build info, which carries the version as a label.
 */
#include "serve/status/metrics_text.h"

#include <cstdint>
#include <cstdio>

namespace vx {

namespace {

using engine::PairFigures;

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// `labels` is empty or ends without a comma: `pair="1",local="80"`.
void Sample(std::string& out, const char* name, const std::string& labels, std::uint64_t value) {
  out += name;
  if (!labels.empty())
    out += '{' + labels + '}';
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// Section and ports are numbers and need no escaping; only the remote text is escaped. An example
// result: pair="1",local="80",remote="[::1]:8080".
std::string PairLabels(const PairStatus& p) {
  return "pair=\"" + std::to_string(p.section) + "\",local=\"" + std::to_string(p.localPort) +
         "\",remote=\"" + EscapeLabelValue(p.RemoteText()) + "\"";
}

// One family with a sample per pair; `extra` adds a label and picks the value.
struct PerPair {
  const char* extra;  // `reason="over_limit"`, or empty
  // A pointer to a uint64_t member of PairFigures, read as figures.*value.
  std::uint64_t PairFigures::*value;
};

// labels[i] must belong to s.pairs[i]; MetricsText builds both in the same order. Lines are
// grouped by pair: pair 1 gets over_limit, not_allowed and remote_failed before pair 2 gets any.
void PairFamily(std::string& out, const StatusSnapshot& s, const std::vector<std::string>& labels,
                const char* name, const char* type, const char* help,
                std::initializer_list<PerPair> samples) {
  Family(out, name, type, help);
  for (std::size_t i = 0; i < s.pairs.size(); ++i) {
    for (const PerPair& per : samples) {
      std::string l = labels[i];
      if (per.extra[0] != '\0')
        l += std::string(",") + per.extra;
      Sample(out, name, l, s.pairs[i].figures.*(per.value));
    }
  }
}

}  // namespace

// Only these three characters are escaped. Every other byte, UTF-8 included, is copied as is.
std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string MetricsText(const StatusSnapshot& s) {
  std::vector<std::string> labels;
  for (const PairStatus& p : s.pairs)
    labels.push_back(PairLabels(p));

  std::string out;
  PairFamily(out, s, labels, "vexhold_connections_open", "gauge",
             "Connections of the pair open now.", {{"", &PairFigures::open}});
  PairFamily(out, s, labels, "vexhold_connections_accepted_total", "counter",
             "Connections accepted on the pair's local port, those whose remote failed included.",
             {{"", &PairFigures::served}});
  PairFamily(out, s, labels, "vexhold_connections_refused_total", "counter",
             "Connections closed without being relayed: over the connection limit, from an "
             "address not let in, or because the remote could not be reached.",
             {{"reason=\"over_limit\"", &PairFigures::refused},
              {"reason=\"not_allowed\"", &PairFigures::notAllowed},
              {"reason=\"remote_failed\"", &PairFigures::remoteFailed}});
  PairFamily(out, s, labels, "vexhold_bytes_total", "counter", "Bytes relayed, by direction.",
             {{"direction=\"to_remote\"", &PairFigures::bytesUp},
              {"direction=\"to_client\"", &PairFigures::bytesDown}});

  Family(out, "vexhold_pairs_running", "gauge", "Pairs listening now.");
  // The sample is the number of pairs in the snapshot.
  Sample(out, "vexhold_pairs_running", "", s.pairs.size());
  Family(out, "vexhold_reloads_total", "counter", "Reloads of setting.ini asked for.");
  Sample(out, "vexhold_reloads_total", "", s.reloads);
  Family(out, "vexhold_reload_failures_total", "counter",
         "Reloads that kept the old pairs because the file could not be used, or where a "
         "changed pair could not listen.");
  Sample(out, "vexhold_reload_failures_total", "", s.reloadFailures);
  Family(out, "vexhold_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch in seconds.");
  // Sample takes only integers, so the fractional start time is formatted here with three
  // decimals: 12.5 prints as 12.500.
  char start[64];
  std::snprintf(start, sizeof start, "vexhold_start_time_seconds %.3f\n", s.startTimeSeconds);
  out += start;
  Family(out, "vexhold_build_info", "gauge", "Always 1; the version in its label.");
  // The value is always 1; the version is in the label.
  Sample(out, "vexhold_build_info", "version=\"" + EscapeLabelValue(s.version) + "\"", 1);
  return out;
}

}  // namespace vx
