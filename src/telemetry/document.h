// status.json's document and the metrics text made from it, so both carry
// the same figures.
#pragma once

#include <ctime>
#include <string>

#include "process/state.h"
#include "telemetry/insight_state.h"
#include "telemetry/json_fill.h"

namespace solvane {

// The qualification's reason (code and text); code "" when qualified.
struct QualificationReason {
  std::string code;
  std::string text;
};

QualificationReason qualification_reason(Daemon& d, const Insight& in, std::time_t now);

// The whole document at now (call with in.lock held).
Json status_document(Daemon& d, const Insight& in, std::time_t now);

// The same, made from the last one in place: doc ends equal to the
// document status_document gives, but what it already held keeps its
// storage (the worker publishes every second and every monitor pass).
void update_status_document(Json& doc, Daemon& d, const Insight& in, std::time_t now);

// Prometheus text format of a status document.
std::string metrics_text(const Json& status);

// The same into text, whose storage is kept for the next one.
void write_metrics_text(const Json& status, std::string& text);

}  // namespace solvane
