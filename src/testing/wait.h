// Waiting in tests on a condition with a deadline, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>

namespace solvane {

// Polls pred until it holds or the deadline passes; returns its last value.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline);

}  // namespace solvane
