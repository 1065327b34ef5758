// The AT-SPI 2 method calls a hint query makes and the readers of their replies, over sd-bus
// messages. Readers return nothing for a reply of the wrong shape: applications are not ours
// to trust.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "a11y/bus_connection.h"
#include "a11y/placement.h"
#include "a11y/roles.h"
#include "a11y/toolkit_rules.h"

namespace tarvik::atspi {

inline constexpr const char* registry_name = "org.a11y.atspi.Registry";
inline constexpr const char* root_path = "/org/a11y/atspi/accessible/root";
inline constexpr const char* accessible_interface = "org.a11y.atspi.Accessible";
inline constexpr const char* component_interface = "org.a11y.atspi.Component";
inline constexpr const char* collection_interface = "org.a11y.atspi.Collection";

// An object on the accessibility bus: the application's connection and the object's path.
struct ObjectRef {
  std::string name;
  std::string path;
  bool operator==(const ObjectRef&) const = default;
  auto operator<=>(const ObjectRef&) const = default;
};

MethodCall accessible_call(const ObjectRef& object, const char* member);
MethodCall component_call(const ObjectRef& object, const char* member);
// Properties.Get of a property; its arguments come from property_argument.
MethodCall property_call(const ObjectRef& object);
BusConnection::Append property_argument(const char* interface, const char* property);
inline constexpr const char* application_interface = "org.a11y.atspi.Application";
// org.freedesktop.DBus.GetConnectionUnixProcessID of the bus itself; its argument is the name.
MethodCall process_id_call();
MethodCall collection_matches(const ObjectRef& object);

// Arguments: GetExtents in window coordinates, or in the type given; a GetMatches rule.
BusConnection::Append window_coordinates();
BusConnection::Append coordinates(CoordinateType type);
struct MatchRule {
  StateSet states;                   // all of them
  std::vector<std::int32_t> roles;   // any of them; empty: any role
  std::uint32_t limit = 0;           // 0: no limit
};
BusConnection::Append match_rule(const MatchRule& rule);

std::optional<std::vector<ObjectRef>> read_refs(sd_bus_message* reply);          // a(so)
std::optional<Extents> read_extents(sd_bus_message* reply);                      // (iiii)
std::optional<StateSet> read_states(sd_bus_message* reply);                      // au
std::optional<std::uint32_t> read_u32(sd_bus_message* reply);                    // u
std::optional<std::vector<std::string>> read_strings(sd_bus_message* reply);     // as
std::optional<std::string> read_string(sd_bus_message* reply);                   // s
std::optional<std::string> read_string_variant(sd_bus_message* reply);           // v(s)
std::optional<bool> read_bool_variant(sd_bus_message* reply);                    // v(b)
std::optional<ObjectRef> read_ref_variant(sd_bus_message* reply);                // v((so))
// Whether an a{ss} of GetAttributes has `key`; nothing for a reply of another shape.
std::optional<bool> read_has_attribute(sd_bus_message* reply, std::string_view key);

}  // namespace tarvik::atspi
