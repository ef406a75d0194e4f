/*
 * Exports one object on the session bus and turns each method call on it into a call of raise_.
 * GDBus runs on_bus once it has a connection and before it requests the name, so the object is
 * already registered when callers can reach it by that name. The destructor undoes both steps.
 */
#include "application_name.h"

#include <utility>

#include "quillory/identity.h"

namespace quillory::app {

namespace {

constexpr char kApplicationXml[] = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// The activation token of a call's platform data, if it has one.
std::string token_of(GVariant* platform_data) {
  // The first key that holds a string wins, so activation-token takes precedence. The text is
  // borrowed from the variant, and returning it as std::string copies it.
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const gchar* token = nullptr;
    if (g_variant_lookup(platform_data, key, "&s", &token)) return token;
  }
  return {};
}

}  // namespace

ApplicationName::ApplicationName(Raise raise) : raise_(std::move(raise)) {
  // With DO_NOT_QUEUE, a name already taken is not waited for. No callback is given for gaining or
  // losing it, so neither changes anything here.
  owner_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                             on_bus, nullptr, nullptr, this, nullptr);
}

ApplicationName::~ApplicationName() {
  // Without a bus connection on_bus never ran, and there is no object to unregister.
  if (bus_ != nullptr) {
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    g_object_unref(bus_);
  }
  g_bus_unown_name(owner_id_);
}

void ApplicationName::on_bus(GDBusConnection* bus, const gchar*, gpointer self) {
  auto* a = static_cast<ApplicationName*>(self);
  a->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // Parsed once and kept for the life of the process. The vtable has no property handlers because
  // the interface declares no properties.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kApplicationXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  a->object_id_ = g_dbus_connection_register_object(bus, kBusPath, node->interfaces[0], &vtable,
                                                    a, nullptr, nullptr);
}

// Platform data is the last argument of all three methods: index 0 of 1 for Activate, 1 of 2 for
// Open, 2 of 3 for ActivateAction. One handler can thus serve them without looking at the method
// name.
void ApplicationName::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
  // Every method brings the window forward; the program opens no files and
  // has no actions of its own.
  GVariant* platform_data = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
  const std::string token = token_of(platform_data);
  g_variant_unref(platform_data);
  static_cast<ApplicationName*>(self)->raise_(token);
  // None of the methods has an out argument, so a null value sends the empty reply the caller
  // waits for.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quillory::app
