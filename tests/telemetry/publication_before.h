// The publication's document and metrics as they were made before they were
// kept from one publication to the next (a new document tree each time, the
// metrics through a string stream): the sameness test holds the daemon's
// builders to these, byte for byte.
#pragma once

#include <ctime>
#include <string>

#include "telemetry/document.h"

namespace solvane::before {

Json status_document(Daemon& d, const Insight& in, std::time_t now);

std::string metrics_text(const Json& status);

}  // namespace solvane::before
