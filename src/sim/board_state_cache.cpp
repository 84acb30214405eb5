/*
 * Caches the board's parsed settings: settings() fetches state text only once the board's
 * generation passes generation_, and parses again only when the settings part has changed.
 */
#include "sim/board_state_cache.h"

namespace solvane::sim {

namespace {

// The status part's first line starts with its first key.
std::string status_start() {
  const std::string text = status_text(BoardStatus{});
  return "\n" + text.substr(0, text.find('=') + 1);
}

}  // namespace

std::string_view BoardStateCache::settings_part(std::string_view text) {
  static const std::string marker = status_start();
  const std::size_t at = text.find(marker);
  // The part keeps the newline before the status's first key, so the settings' last line ends as
  // written.
  return at == std::string_view::npos ? text : text.substr(0, at + 1);
}

BoardSettings BoardStateCache::settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto text = board_.state_since(&generation_)) {
    const std::string_view part = settings_part(*text);
    if (part != parsed_part_) {
      settings_ = parse_settings(*text);
      parsed_part_ = part;
    }
  }
  return settings_;
}

}  // namespace solvane::sim
