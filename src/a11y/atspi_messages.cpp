#include "a11y/atspi_messages.h"

#include <cstdlib>

namespace tarvik::atspi {

MethodCall accessible_call(const ObjectRef& object, const char* member) {
  return {object.name, object.path, accessible_interface, member};
}

MethodCall component_call(const ObjectRef& object, const char* member) {
  return {object.name, object.path, component_interface, member};
}

MethodCall property_call(const ObjectRef& object) {
  return {object.name, object.path, "org.freedesktop.DBus.Properties", "Get"};
}

BusConnection::Append property_argument(const char* interface, const char* property) {
  return [interface, property](sd_bus_message* m) {
    return sd_bus_message_append(m, "ss", interface, property);
  };
}

MethodCall process_id_call() {
  return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetConnectionUnixProcessID"};
}

MethodCall collection_matches(const ObjectRef& object) {
  return {object.name, object.path, collection_interface, "GetMatches"};
}

BusConnection::Append window_coordinates() {
  // ATSPI_COORD_TYPE_WINDOW: what Wayland clients can answer.
  return [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 1u); };
}

BusConnection::Append coordinates(CoordinateType type) {
  return [type](sd_bus_message* m) {
    return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(type));
  };
}

namespace {

int append_words(sd_bus_message* m, const std::vector<std::int32_t>& words) {
  return sd_bus_message_append_array(m, 'i', words.data(), words.size() * sizeof(std::int32_t));
}

// Collection match types and sort order of the AT-SPI interface.
constexpr std::int32_t match_all = 1;
constexpr std::int32_t match_any = 2;
constexpr std::uint32_t sort_canonical = 1;

}  // namespace

BusConnection::Append match_rule(const MatchRule& rule) {
  return [rule](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'r', "aiia{ss}iaiiasib");
    if (r >= 0) r = append_words(m, state_words(rule.states));
    if (r >= 0) r = sd_bus_message_append(m, "i", match_all);
    if (r >= 0) r = sd_bus_message_append(m, "a{ss}", 0);
    if (r >= 0) r = sd_bus_message_append(m, "i", match_all);
    if (r >= 0) r = append_words(m, rule.roles);
    // An empty role set matches every role under "all".
    if (r >= 0) r = sd_bus_message_append(m, "i", rule.roles.empty() ? match_all : match_any);
    if (r >= 0) r = sd_bus_message_append(m, "as", 0);
    if (r >= 0) r = sd_bus_message_append(m, "i", match_all);
    if (r >= 0) r = sd_bus_message_append(m, "b", 0);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) {
      r = sd_bus_message_append(m, "uib", sort_canonical, static_cast<std::int32_t>(rule.limit),
                                1);
    }
    return r;
  };
}

std::optional<std::vector<ObjectRef>> read_refs(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  if (sd_bus_message_enter_container(reply, 'a', "(so)") < 0) return std::nullopt;
  std::vector<ObjectRef> refs;
  for (;;) {
    const char* name = nullptr;
    const char* path = nullptr;
    const int r = sd_bus_message_read(reply, "(so)", &name, &path);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    refs.push_back({name, path});
  }
  if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  return refs;
}

std::optional<Extents> read_extents(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  Extents e;
  if (sd_bus_message_read(reply, "(iiii)", &e.x, &e.y, &e.width, &e.height) <= 0) {
    return std::nullopt;
  }
  return e;
}

std::optional<StateSet> read_states(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  const void* data = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(reply, 'u', &data, &size) < 0) return std::nullopt;
  const auto* words = static_cast<const std::uint32_t*>(data);
  const std::size_t count = size / sizeof(std::uint32_t);
  return StateSet::from_words(count > 0 ? words[0] : 0, count > 1 ? words[1] : 0);
}

std::optional<std::uint32_t> read_u32(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  std::uint32_t value = 0;
  if (sd_bus_message_read(reply, "u", &value) <= 0) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> read_strings(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  char** strv = nullptr;
  if (sd_bus_message_read_strv(reply, &strv) < 0) return std::nullopt;
  std::vector<std::string> out;
  for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
    out.emplace_back(*s);
    free(*s);
  }
  free(strv);
  return out;
}

std::optional<std::string> read_string(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  const char* text = nullptr;
  if (sd_bus_message_read(reply, "s", &text) <= 0) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> read_string_variant(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  const char* text = nullptr;
  if (sd_bus_message_read(reply, "v", "s", &text) <= 0) return std::nullopt;
  return std::string(text);
}

std::optional<bool> read_bool_variant(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  int value = 0;
  if (sd_bus_message_read(reply, "v", "b", &value) <= 0) return std::nullopt;
  return value != 0;
}

std::optional<ObjectRef> read_ref_variant(sd_bus_message* reply) {
  if (reply == nullptr) return std::nullopt;
  const char* name = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(reply, "v", "(so)", &name, &path) <= 0) return std::nullopt;
  return ObjectRef{name, path};
}

std::optional<bool> read_has_attribute(sd_bus_message* reply, std::string_view key) {
  if (reply == nullptr) return std::nullopt;
  if (sd_bus_message_enter_container(reply, 'a', "{ss}") < 0) return std::nullopt;
  bool found = false;
  for (;;) {
    const char* k = nullptr;
    const char* v = nullptr;
    const int r = sd_bus_message_read(reply, "{ss}", &k, &v);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    if (key == k) found = true;
  }
  if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  return found;
}

}  // namespace tarvik::atspi
