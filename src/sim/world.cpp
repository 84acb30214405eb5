/*
 * Prepares the flash of a simulated board root before the worker starts, and checks and sets the
 * process's time zone. copy_flash lays a prepared folder over <root>/mnt/D. prepare_flash then
 * writes the DAC value and passes the boot.cfg items to set_boot_cfg. set_boot_cfg folds the items
 * one by one through with_boot_cfg_section, so a later item for the same section replaces an
 * earlier one. check_zone only checks a name. ProcessZone sets TZ for as long as it lives.
 */
#include "sim/world.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <time.h>

#include "board/board_files.h"

namespace fs = std::filesystem;

namespace solvane::sim {

namespace {

// Paths under the board root: callers append them to root, which is why they begin with a slash.
constexpr const char* kBootCfg = "/mnt/D/usr/bin/Solvane/boot.cfg";
constexpr const char* kDacFile = "/mnt/D/usr/bin/Solvane/dac_voltage";
// The host's zone database, read directly and not under the board root.
constexpr const char* kZoneFolder = "/usr/share/zoneinfo/";
constexpr std::size_t kLongestZoneName = 64;

bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The daemon finds a section by its header anywhere in a line and ends it at
// the next line that holds "[" before a comment.
bool holds_header(const std::string& line) {
  // Only the text before the first '#' counts, so "# [x]" is no header while "a[b" is one.
  return line.substr(0, line.find('#')).find('[') != std::string::npos;
}

}  // namespace

std::string parse_boot_cfg_item(const std::string& text, BootCfgItem* item) {
  // The first '=' splits the text, so "A=b=c" gives section "A" and value "b=c", and "=x" fails
  // for naming no section.
  const auto equals = text.find('=');
  if (equals == std::string::npos) return "\"" + text + "\" is not SECTION=VALUE";
  const std::string section = text.substr(0, equals);
  if (section.empty()) return "\"" + text + "\" names no section";
  for (char c : section) {
    if (!name_character(c)) {
      return "section \"" + section + "\" may hold only letters, digits and underscores";
    }
  }
  const std::string value = text.substr(equals + 1);
  // A line break in the value would start new lines in boot.cfg that the daemon could read as
  // headers or as other values.
  if (value.find_first_of("\r\n") != std::string::npos) {
    return "the value of section " + section + " holds a line break";
  }
  *item = {section, value};
  return "";
}

std::string with_boot_cfg_section(const std::string& text, const BootCfgItem& item) {
  const std::string header = "[" + item.section + "]";
  std::istringstream lines(text);
  std::string out;
  bool found = false;
  bool skipping = false;
  for (std::string line; std::getline(lines, line);) {
    // After the matched header, lines are dropped until one holds '[' before any comment. That
    // line clears skipping and is kept.
    if (skipping && !holds_header(line)) continue;
    skipping = false;
    out += line + "\n";
    // Only the first line holding the header is replaced; a later duplicate section stays as it
    // is. Example: "[A]\nold\n[B]\n" with A=new gives "[A]\nnew\n[B]\n".
    if (!found && line.find(header) != std::string::npos) {
      found = true;
      skipping = true;
      out += item.value + "\n";
    }
  }
  // A text without the header, an empty one included, gets the section appended at the end.
  if (!found) out += header + "\n" + item.value + "\n";
  return out;
}

std::string copy_flash(const std::string& from, const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return from + " is not a folder";
  const fs::path flash = fs::path(root + "/mnt/D");
  // A folder that holds the board root would be copied into itself.
  const fs::path source = fs::weakly_canonical(from, ec);
  const fs::path target = fs::weakly_canonical(root, ec);
  // One path is a prefix of the other exactly when a range runs out at the mismatch. Example:
  // source /x and target /x/root end the source range, so the copy is refused.
  const auto [source_end, target_at] = std::mismatch(source.begin(), source.end(), target.begin(), target.end());
  if (ec || source_end == source.end() || target_at == target.end()) {
    return "the flash folder " + from + " and the board root " + root + " overlap";
  }
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(from);
    // symlink_status does not follow links, so a link falls to the refusal below and is not copied
    // through.
    const fs::file_status status = it->symlink_status(ec);
    if (fs::is_directory(status)) {
      fs::create_directories(flash / relative, ec);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), flash / relative, fs::copy_options::overwrite_existing, ec);
    } else {
      return it->path().string() + " is neither a folder nor a regular file";
    }
    if (ec) return "cannot copy " + it->path().string() + ": " + ec.message();
  }
  if (ec) return "cannot read " + from + ": " + ec.message();
  return "";
}

std::string set_boot_cfg(const std::string& root, const std::vector<BootCfgItem>& items) {
  if (items.empty()) return "";
  const std::string path = root + kBootCfg;
  // A missing or unreadable boot.cfg is taken as empty, so every item is appended as a new
  // section.
  std::string text = read_file(path).value_or("");
  for (const BootCfgItem& item : items) text = with_boot_cfg_section(text, item);
  return write_file_whole(path, text) ? "" : "cannot write " + path;
}

std::string prepare_flash(const std::string& root, const std::string& flash_dir, int dac,
                          const std::vector<BootCfgItem>& items) {
  if (!flash_dir.empty()) {
    const std::string problem = copy_flash(flash_dir, root);
    if (!problem.empty()) return problem;
  }
  const std::string dac_file = root + kDacFile;
  // A negative dac leaves the file as the flash folder or the board left it.
  if (dac >= 0 && !write_file_whole(dac_file, std::to_string(dac) + "\n")) return "cannot write " + dac_file;
  return set_boot_cfg(root, items);
}

std::string check_zone(const std::string& zone) {
  const std::string problem = "no time zone \"" + zone + "\" in " + kZoneFolder;
  // These checks come before the file read, so no name can point outside the zone folder: no
  // leading slash, no "..", and only a small set of characters.
  if (zone.empty() || zone.size() > kLongestZoneName || zone.front() == '/') return problem;
  for (char c : zone) {
    if (!name_character(c) && c != '/' && c != '-' && c != '+') return problem;
  }
  for (const auto& part : fs::path(zone)) {
    if (part == "..") return problem;
  }
  // A zone file begins with the magic "TZif".
  const auto head = read_file(kZoneFolder + zone, 4);
  // A file that is missing or shorter than four bytes gives no head equal to "TZif" and is
  // rejected.
  if (!head || *head != "TZif") return problem;
  return "";
}

ProcessZone::ProcessZone(const std::string& zone) {
  // The earlier value is kept only when TZ was set, so the destructor can tell unset from set.
  if (const char* before = std::getenv("TZ")) before_ = before;
  // The colon names a file of the zone database, never a rule of its own.
  ::setenv("TZ", (":" + zone).c_str(), 1);
  ::tzset();
}

ProcessZone::~ProcessZone() {
  // When TZ was unset before, it is unset again, not left set to some value.
  if (before_) {
    ::setenv("TZ", before_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace solvane::sim
