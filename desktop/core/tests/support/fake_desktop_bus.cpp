/*
 * Runs a private D-Bus daemon and plays the tray watcher and the notification service on it, so a
 * test can see what a program sends to them. Incoming calls arrive on a GLib loop thread, which
 * records them under a mutex. The test's thread reads those records and calls back to the last
 * registered item for its properties, menu and clicks. Setup goes from daemon to connection to
 * served objects to loop thread, and the destructor works back from the thread to the daemon.
 */
#include "support/fake_desktop_bus.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <stdexcept>

namespace tvl::test {

namespace {

// Milliseconds a blocking call waits for its reply, so an item that does not answer fails the call
// instead of hanging the test.
constexpr int kFakeCallTimeoutMs = 5000;

// GLib checks incoming calls against these signatures before it hands them on, so on_call unpacks
// arguments without testing their types. A signature changed here needs its format string changed
// there.
constexpr const char* kFakeServices = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)xml";

// Takes over the error and frees it, so the caller must not touch it afterwards.
std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown";
  if (e) g_error_free(e);
  return text;
}

}  // namespace

// Reached from two threads: the mutex guards items, last_error and shown, while the GLib pointers
// are set before the loop thread starts and released after it is joined.
struct FakeDesktopBus::Impl {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> items;
  mutable std::string last_error;  // why the last failed call to the item failed
  std::vector<Shown> shown;

  // Runs on the loop thread. Each path must answer the invocation exactly once, or the caller
  // waits until its timeout.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string m = method;
    if (m == "RegisterStatusNotifierItem") {
      const gchar* service;
      // The & lends a pointer into params, so the string is copied into items. call_item later
      // uses it as the destination, which means an item has to register under its bus name.
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(impl->mutex);
      impl->items.emplace_back(service);
      return g_dbus_method_invocation_return_value(call, nullptr);
    }
    if (m == "RegisterStatusNotifierHost") return g_dbus_method_invocation_return_value(call, nullptr);
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      gint32 expire;
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    &expire);
      std::lock_guard lock(impl->mutex);
      impl->shown.push_back({app, summary, body});
      // The id is the count so far: 1 for the first notification, 2 for the second. The replaced
      // id is not looked at, so a replacement is recorded as one more entry.
      return g_dbus_method_invocation_return_value(call, g_variant_new("(u)", static_cast<guint32>(impl->shown.size())));
    }
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      return g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    }
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method");
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard lock(impl->mutex);
    std::vector<const gchar*> names;
    for (auto& i : impl->items) names.push_back(i.c_str());
    // The names point into items, so the lock is held until GLib has copied them. The length is
    // passed because the list has no closing null.
    return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
  }

  void serve(const char* interface, const char* path, const char* name) {
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_get, nullptr, {}};
    GError* e = nullptr;
    // GLib delivers an object's calls on the context that is thread-default at registration.
    // Without this push they would go to one the loop thread does not run.
    g_main_context_push_thread_default(context);
    guint id = g_dbus_connection_register_object(bus, path, g_dbus_node_info_lookup_interface(node, interface),
                                                 &vtable, this, nullptr, &e);
    g_main_context_pop_thread_default(context);
    if (!id) throw std::runtime_error("fake bus: " + take_error(e));
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kFakeCallTimeoutMs,
                                              nullptr, &e);
    if (!r) throw std::runtime_error("fake bus: " + take_error(e));
    g_variant_unref(r);
  }

  // A call to the last registered item; the answer's first child, or null.
  GVariant* call_item(const char* path, const char* interface, const char* method, GVariant* params,
                      const char* type) const {
    std::string service;
    {
      // The lock covers only the lookup. Held through the call, it would block the loop thread's
      // handlers, and an item waiting for one of them could not answer.
      std::lock_guard lock(mutex);
      if (items.empty()) {
        last_error = "no item registered";
        // A fresh GVariant is floating and the call would have consumed it; on this early return
        // it has to be sunk and released here.
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
      }
      service = items.back();
    }
    GError* error = nullptr;
    // Blocks the calling thread, so an item in this process must answer from another one. The
    // result is the whole reply tuple, which the caller releases; a reply that does not match the
    // given type is an error.
    GVariant* r = g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, params,
                                              type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              kFakeCallTimeoutMs, nullptr, &error);
    if (error) {
      std::lock_guard lock(mutex);
      last_error = std::string(method) + ": " + error->message;
      g_error_free(error);
    }
    return r;
  }

  GVariant* item_property(const char* name) const {
    // Properties.Get wraps the value in a variant. This unwraps it and hands the caller a
    // reference of its own to release.
    GVariant* r = call_item("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
};

FakeDesktopBus::FakeDesktopBus(Services services) : impl_(std::make_unique<Impl>()) {
  auto socket = dir_ / "bus";
  address_ = "unix:path=" + socket.string();
  // A bus of its own that starts no services (no keyring or notification daemon of the machine).
  auto config = dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + address_ + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // It prints its address once it listens; the socket's file is there from before that, when a
  // connection is still refused.
  daemon_ = std::make_unique<Child>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"});
  if (!eventually([&] { return daemon_->output().find(address_) != std::string::npos; }))
    throw std::runtime_error("fake bus: dbus-daemon did not start: " + daemon_->output());
  GError* e = nullptr;
  impl_->context = g_main_context_new();
  g_main_context_push_thread_default(impl_->context);
  impl_->bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  g_main_context_pop_thread_default(impl_->context);
  if (!impl_->bus) throw std::runtime_error("fake bus: " + take_error(e));
  // With this on, GLib would end the whole test process if the daemon went away.
  g_dbus_connection_set_exit_on_close(impl_->bus, FALSE);
  impl_->node = g_dbus_node_info_new_for_xml(kFakeServices, &e);
  if (!impl_->node) throw std::runtime_error("fake bus: " + take_error(e));
  // A service left out has no owner on the bus, and the daemon starts none, so the program meets a
  // desktop without it.
  if (services.watcher)
    impl_->serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
  if (services.notifications)
    impl_->serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
  // Started after the objects are registered on its context (a running context cannot be pushed).
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([impl = impl_.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
}

FakeDesktopBus::~FakeDesktopBus() {
  if (impl_->thread.joinable()) {
    // The quit is posted to the loop instead of called from here. Called before the new thread had
    // entered g_main_loop_run, it would be lost, and the join would wait forever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, impl_->loop, nullptr);
    g_source_attach(quit, impl_->context);
    g_source_unref(quit);
    impl_->thread.join();
  }
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->bus) {
    g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
    g_object_unref(impl_->bus);
  }
  if (impl_->node) g_dbus_node_info_unref(impl_->node);
  if (impl_->context) g_main_context_unref(impl_->context);
  // Last, so that the connection is closed while the daemon still runs.
  daemon_.reset();
}

std::vector<std::string> FakeDesktopBus::registered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->items;
}

std::vector<FakeDesktopBus::Shown> FakeDesktopBus::notifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shown;
}

std::optional<std::string> FakeDesktopBus::tooltip() const {
  GVariant* v = impl_->item_property("ToolTip");
  if (!v) return std::nullopt;
  const gchar* title = nullptr;
  // The title is the third member of the tool tip; the nulls skip the others. It points into v, so
  // it is copied before v is released.
  g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  std::string out = title;
  g_variant_unref(v);
  return out;
}

std::optional<std::string> FakeDesktopBus::title() const {
  GVariant* v = impl_->item_property("Title");
  if (!v) return std::nullopt;
  std::string out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

std::optional<FakeDesktopBus::Pixmap> FakeDesktopBus::icon() const {
  GVariant* v = impl_->item_property("IconPixmap");
  if (!v) return std::nullopt;
  std::optional<Pixmap> out;
  // Only the first picture is taken, with its bytes as sent. An empty list gives no icon, just as
  // a failed call does.
  if (g_variant_n_children(v) > 0) {
    GVariant* first = g_variant_get_child_value(v, 0);
    gint32 w, h;
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    out = Pixmap{w, h, std::vector<std::uint8_t>(data, data + n)};
    g_variant_unref(bytes);
    g_variant_unref(first);
  }
  g_variant_unref(v);
  return out;
}

std::vector<FakeDesktopBus::Entry> FakeDesktopBus::layout() const {
  const gchar* all[] = {nullptr};  // no property names: all of them
  // Asks for entries at every depth, though the loop below reads only the root's direct children.
  // The root is the reply's second member, and its own third member holds the children. A failed
  // call gives an empty list, as an empty menu does.
  GVariant* r = impl_->call_item("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii^as)", 0, -1, all), "(u(ia{sv}av))");
  std::vector<Entry> out;
  if (!r) return out;
  GVariant* root = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    Entry e;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
    const gchar* s = nullptr;
    // A property the item leaves out keeps the value the Entry began with. The strings point into
    // props and are copied before it is released.
    if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "toggle-type", "&s", &s)) e.toggle_type = s;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    g_variant_lookup(props, "toggle-state", "i", &e.toggle_state);
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(r);
  return out;
}

bool FakeDesktopBus::click(int id) const {
  GVariant* r = impl_->call_item("/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  // True means that the item answered, with whatever reply type, not that an entry with this id
  // exists or did something.
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

std::string FakeDesktopBus::last_error() const {
  std::lock_guard lock(impl_->mutex);
  // The text stays after later calls that succeed, so it says something only right after a
  // failure.
  return impl_->last_error;
}

bool FakeDesktopBus::activate() const {
  GVariant* r = impl_->call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 0, 0), nullptr);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

}  // namespace tvl::test
