#include "serve/status/pairs_json.h"

#include <nlohmann/json.hpp>

namespace vx {

std::string PairsJson(const StatusSnapshot& s) {
  // Keys in the order written, not sorted: settings first, then figures.
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  for (const PairStatus& p : s.pairs) {
    const engine::PairFigures& f = p.figures;
    pairs.push_back({
        {"pair", p.section},
        {"local_port", p.localPort},
        {"remote", p.RemoteText()},
        {"remote_host", p.remoteHost},
        {"remote_port", p.remotePort},
        {"connections_open", f.open},
        {"connections_accepted", f.served},
        {"connections_refused",
         {{"over_limit", f.refused},
          {"not_allowed", f.notAllowed},
          {"remote_failed", f.remoteFailed}}},
        {"bytes", {{"to_remote", f.bytesUp}, {"to_client", f.bytesDown}}},
    });
  }
  // Names come checked from setting.ini; should a byte that is not UTF-8
  // ever get through, it is replaced rather than thrown over.
  return pairs.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vx
