// status.json's document and the metrics text made from it, so both carry
// the same figures.
#pragma once

#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "process/state.h"
#include "telemetry/insight_state.h"

namespace solvane {

using Json = nlohmann::ordered_json;

// The qualification's reason (code and text); code "" when qualified.
struct QualificationReason {
  std::string code;
  std::string text;
};

QualificationReason qualification_reason(Daemon& d, const Insight& in, std::time_t now);

// The whole document at now (call with in.lock held).
Json status_document(Daemon& d, const Insight& in, std::time_t now);

// Prometheus text format of a status document.
std::string metrics_text(const Json& status);

}  // namespace solvane
