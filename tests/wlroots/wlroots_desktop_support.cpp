#include "wlroots/wlroots_desktop_support.h"

namespace tarvik {

FakeOutput output(std::string name, std::int32_t x, std::int32_t width, std::int32_t height) {
  return side_by_side_output(std::move(name), x, width, height);
}

std::string target_of(const std::string& line) { return line.substr(line.rfind('#')); }

std::size_t digits_at(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end - at;
}

std::string without_ids(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '@' && digits_at(line, i + 1) > 0) {
      i += 1 + digits_at(line, i + 1);
    } else if (line.compare(i, 2, " #") == 0 && digits_at(line, i + 2) > 0) {
      i += 2 + digits_at(line, i + 2);
    } else {
      out += line[i++];
    }
  }
  return out;
}

std::optional<Timed> split_time(const std::string& text) {
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::size_t length = digits_at(text, space + 1);
  const std::size_t after = space + 1 + length;
  if (length == 0 || after >= text.size() || text[after] != ' ') return std::nullopt;
  return Timed{text.substr(0, space + 1) + "T" + text.substr(after),
               text.substr(space + 1, length)};
}

}  // namespace tarvik
