#pragma once
// The client-detection report: sent once per run when the League client's process runs but its
// API stays silent, with every text that may hold the member's account name or profile folder
// masked before it leaves the machine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "json/json.hpp"
#include "runtime/runtime.hpp"

namespace tvl::api {
class Api;
}
namespace tvl::platform {
class System;
}

namespace tvl::sync {

// Every line prefixed with two spaces.
std::vector<std::string> indent_lines(const std::vector<std::string>& lines);

struct DetectionFacts {
  bool app_elevated = false;
  std::string app_version;
  std::vector<std::string> attempts;  // the client-search lines, unmasked
  std::string client;                 // the status's client text
  std::string os;
  std::optional<std::string> profile;  // USERPROFILE
  std::optional<std::string> user;     // USERNAME
};
// The report body: members in name order, each attempt masked.
json::Json detection_report_body(const DetectionFacts& facts);

// Posts the report to the diagnostics endpoint without a bearer token; logs "detection report
// sent" or "detection report not sent". Never retries.
runtime::Task<void> send_detection_report(api::Api& api, DetectionFacts facts);

}  // namespace tvl::sync
