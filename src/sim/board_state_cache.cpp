#include "sim/board_state_cache.h"

namespace solvane::sim {

BoardSettings BoardStateCache::settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto text = board_.state_since(&generation_)) settings_ = parse_settings(*text);
  return settings_;
}

}  // namespace solvane::sim
