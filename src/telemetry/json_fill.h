// Filling a JSON document in place: the worker publishes the same document
// every second and every monitor pass, and most of it stays as it was, so
// each publication updates the last one's members, strings and arrays where
// they stand instead of building (and freeing) a new tree. The document
// that comes out equals one built anew, member for member in the same order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace solvane {

using Json = nlohmann::ordered_json;

// Walks an object's members in the order a builder names them. A member
// already in its place (the usual case) is handed back to be updated in
// place; at the first one out of place (the first document, or a part that
// comes or goes) it and every member after it are dropped and named anew
// from there. finish() drops the members the builder did not name this time.
class Members {
 public:
  explicit Members(Json& object);
  Json& operator[](const char* key);
  void finish();

 private:
  void drop_from(std::size_t at);

  // The object's members as the vector they are kept in, in their order
  // (the object's own [] and emplace look a key up).
  Json::object_t::Container* members_;
  std::size_t next_ = 0;
};

// bytes as the document carries text: valid UTF-8 (dates, times and names
// come from programs' output), put into the string already in slot.
void put_text(Json& slot, std::string_view bytes);

// A text, or null when there is none (a string may hold zero bytes: its
// whole length counts, so it is handed over as itself).
void put_text_or_null(Json& slot, const char* text);
void put_text_or_null(Json& slot, const std::string* text);

template <typename T>
void put_or_null(Json& slot, const std::optional<T>& value) {
  if (value) {
    slot = *value;
  } else {
    slot = nullptr;
  }
}

}  // namespace solvane
