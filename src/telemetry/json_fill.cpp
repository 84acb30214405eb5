#include "telemetry/json_fill.h"

#include <string>

#include "telemetry/text_encoding.h"

namespace solvane {

Members::Members(Json& object) {
  if (!object.is_object()) object = Json::object();
  members_ = &static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
}

Json& Members::operator[](const char* key) {
  Json::object_t::Container& members = *members_;
  if (next_ < members.size() && members[next_].first == key) return members[next_++].second;
  drop_from(next_);
  // The builder names each key once, so it goes at the end unsearched.
  members.emplace_back(key, nullptr);
  return members[next_++].second;
}

void Members::finish() { drop_from(next_); }

// From the back: the members' keys are const, so they cannot be moved down.
void Members::drop_from(std::size_t at) {
  while (members_->size() > at) members_->pop_back();
}

void put_text(Json& slot, std::string_view bytes) {
  if (!slot.is_string()) slot = std::string();
  std::string& text = slot.get_ref<std::string&>();
  if (is_valid_utf8(bytes)) {
    text.assign(bytes);
  } else {
    text = valid_utf8(bytes);
  }
}

void put_text_or_null(Json& slot, const char* text) {
  if (text != nullptr) {
    put_text(slot, text);
  } else {
    slot = nullptr;
  }
}

void put_text_or_null(Json& slot, const std::string* text) {
  if (text != nullptr) {
    put_text(slot, *text);
  } else {
    slot = nullptr;
  }
}

}  // namespace solvane
