/*
 * Puts a tray icon with a menu on the session bus and sends notifications. connect_desktop_bus
 * opens a private connection with its own main context; show_tray then registers an icon object
 * and a menu object, starts a thread that serves them, and announces the icon to the desktop's
 * watcher. From then on the desktop pulls: update_tray replaces the shared state under a mutex and
 * signals the change, and the desktop reads it again on the serving thread. Clicks come back the
 * same way and end in the caller's handlers, which therefore run on that thread.
 */
#include "platform/desktop_bus.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/thread.hpp"

namespace tvl::platform {

namespace {

// Names and paths that the tray and menu protocols or this object agree on. The menu's path
// reaches the desktop through the "Menu" property, so registration, signals and that property must
// use the same constant.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
// Every call this side makes on the bus waits at most this long for its answer.
constexpr int kBusCallTimeoutMs = 5000;

// The contract GIO holds callers to: a call with an unlisted method or wrong argument types is
// refused before it reaches on_call. The format strings in `answer` and its helpers rely on that,
// so a signature changed here must be changed there too. The properties are all read-only.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// Takes over the error and frees it, so the caller must not touch it afterwards; null is allowed.
std::string error_text(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// The icon as the bus carries it: ARGB32 in network byte order.
GVariant* pixmaps(const TrayState& s) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Four bytes per pixel are required, so a 16 by 16 icon must bring exactly 1024. Anything else
  // gives an empty list, not a read past the end of the data.
  if (s.width > 0 && s.height > 0 && s.rgba.size() == std::size_t(s.width) * s.height * 4) {
    std::vector<std::uint8_t> argb(s.rgba.size());
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
      // The alpha byte moves from last to first: the bytes 10 20 30 ff become ff 10 20 30. Writing
      // single bytes gives network order on any processor.
      argb[i] = s.rgba[i + 3];
      argb[i + 1] = s.rgba[i];
      argb[i + 2] = s.rgba[i + 1];
      argb[i + 3] = s.rgba[i + 2];
    }
    // The bytes are copied into the variant, so the local buffer may end with this block.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(s.width), static_cast<gint32>(s.height), bytes);
  }
  // Like the other builders here it returns a floating reference, which the call that takes the
  // variant in consumes; the caller does not free it.
  return g_variant_builder_end(&list);
}

// One menu entry's properties; entry `index` of the menu has the id index + 1 (0 is the root).
GVariant* entry_properties(const TrayEntry& e) {
  GVariantBuilder p;
  g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
  // A separator has neither label nor enabled state; sending them could make a desktop draw it as
  // a normal entry.
  if (e.kind == TrayEntry::Kind::Separator) {
    g_variant_builder_add(&p, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&p, "{sv}", "label", g_variant_new_string(e.label.c_str()));
    g_variant_builder_add(&p, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
  }
  g_variant_builder_add(&p, "{sv}", "visible", g_variant_new_boolean(TRUE));
  // Only check entries carry the toggle properties, so a plain entry shows no empty box.
  if (e.kind == TrayEntry::Kind::Check) {
    g_variant_builder_add(&p, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&p, "{sv}", "toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
  }
  return g_variant_builder_end(&p);
}

// Builds the whole tree as one level: a root with id 0 and the entries below it. A menu of three
// gives the children 1, 2 and 3, each with an empty child list of its own. Ids follow position, so
// they change meaning when entries are inserted or removed. The caller must hold the mutex or own
// the state.
GVariant* layout(const TrayState& s) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::size_t i = 0; i < s.menu.size(); ++i) {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<gint32>(i + 1), entry_properties(s.menu[i]), none);
    g_variant_builder_add(&children, "v", child);
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  // Tells the desktop that the root has children to show.
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root), g_variant_builder_end(&children));
}

// Calls come in on two sides: the owner's threads use the public methods, while on_call, on_get
// and all they lead to run on the object's own thread. The mutex guards what both sides touch. It
// is not recursive, so no handler may be called while it is held.
class GioDesktopBus final : public DesktopBus {
 public:
  // Takes over one reference to the connection and one to the context. The loop is only made here
  // and runs first in show_tray.
  GioDesktopBus(GDBusConnection* bus, GMainContext* context) : bus_(bus), context_(context) {
    loop_ = g_main_loop_new(context_, FALSE);
  }

  // Takes the objects off the bus, stops and joins the thread, and only then frees the loop and
  // context it was using. It must not run on the object's own thread, which would then wait for
  // itself; a handler may therefore not destroy the object.
  ~GioDesktopBus() override {
    if (registered_item_) g_dbus_connection_unregister_object(bus_, registered_item_);
    if (registered_menu_) g_dbus_connection_unregister_object(bus_, registered_menu_);
    // The thread exists only if show_tray got as far as starting it; an object used just for
    // notifications has none.
    if (thread_.joinable()) {
      // Quit from inside the loop (a source it runs), so a quit before the loop started is not lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(quit, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
      thread_.join();
    }
    g_main_loop_unref(loop_);
    if (node_) g_dbus_node_info_unref(node_);
    g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  std::expected<void, std::string> show_tray(TrayState state, TrayEvents events) override {
    {
      // Stored before anything is registered, so the desktop's first read already finds the real
      // icon and menu.
      std::lock_guard lock(mutex_);
      state_ = std::move(state);
      events_ = std::move(events);
    }
    // Asked before anything is set up, so a desktop without a tray leaves no object or thread
    // behind and a later try can start afresh.
    if (!has_owner(kWatcherName)) return std::unexpected(std::string("no StatusNotifierWatcher on the bus"));
    GError* e = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &e);
    if (!node_) return std::unexpected(error_text(e));
    // One table serves both objects; on_get tells them apart by interface. There is no handler for
    // writing.
    static const GDBusInterfaceVTable vtable = {&GioDesktopBus::on_call, &GioDesktopBus::on_get, nullptr, {}};
    // The handlers run on this object's own thread: its context is the default while registering.
    g_main_context_push_thread_default(context_);
    registered_item_ = g_dbus_connection_register_object(
        bus_, kItemPath, g_dbus_node_info_lookup_interface(node_, kItemInterface), &vtable, this, nullptr, &e);
    // The menu is tried only after the item succeeded, so the error holds the first failure and is
    // not set twice.
    if (registered_item_)
      registered_menu_ = g_dbus_connection_register_object(
          bus_, kMenuPath, g_dbus_node_info_lookup_interface(node_, kMenuInterface), &vtable, this, nullptr, &e);
    g_main_context_pop_thread_default(context_);
    if (!registered_item_ || !registered_menu_) return std::unexpected(error_text(e));
    // The loop runs once the objects are registered: a context another thread runs cannot be
    // made this thread's default.
    thread_ = runtime::start_thread("tvl-desktop-bus", [this] {
      // Operations begun on this thread, such as the flush in after_answer, deliver their
      // callbacks to this context.
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });

    // The process id keeps the names of several running programs apart: process 4242 asks for
    // org.kde.StatusNotifierItem-4242-1.
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
                                                  nullptr, &e);
    if (!owned) return std::unexpected(error_text(e));
    g_variant_unref(owned);
    // The watcher gets the bus name, not a path; the desktop then looks for the item at the usual
    // path under that name.
    GVariant* r = g_dbus_connection_call_sync(bus_, kWatcherName, kWatcherPath, kWatcherName,
                                              "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &e);
    if (!r) return std::unexpected(error_text(e));
    g_variant_unref(r);
    // Set last, so an update during the setup only stores its state and sends no signals for an
    // icon not yet announced.
    shown_ = true;
    return {};
  }

  void update_tray(TrayState state) override {
    {
      std::lock_guard lock(mutex_);
      state_ = std::move(state);
      // A higher number tells the desktop that the layout it holds is out of date. It rises even
      // before the tray is shown.
      ++revision_;
    }
    // The state is kept all the same, and a show still under way serves it to the desktop's next
    // read.
    if (!shown_) return;
    // Signals only: the desktop reads the properties and the layout again.
    for (const char* signal : {"NewIcon", "NewToolTip", "NewTitle"})
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
    guint revision;
    {
      // Read again under the lock: if another thread has updated meanwhile, the signal carries the
      // newer number, which matches what GetLayout will then answer.
      std::lock_guard lock(mutex_);
      revision = revision_;
    }
    // The 0 is the root's id, meaning that the whole menu is to be read again.
    g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision, 0), nullptr);
  }

  // Needs no tray and works without show_tray. It blocks the caller for up to two bus calls, each
  // with its own time limit, and success means that the service accepted the message, not that it
  // was seen.
  std::expected<void, std::string> notify(const std::string& app_name, const std::string& summary,
                                          const std::string& body) override {
    constexpr const char* kNotifications = "org.freedesktop.Notifications";
    if (!has_owner(kNotifications)) return std::unexpected(std::string("no notification service on the bus"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, kNotifications, "/org/freedesktop/Notifications", kNotifications, "Notify",
        g_variant_new("(susssas@a{sv}i)", app_name.c_str(), 0u, "", summary.c_str(), body.c_str(), nullptr,
                      g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &e);
    if (!r) return std::unexpected(error_text(e));
    g_variant_unref(r);
    return {};
  }

 private:
  // Any failure of the question itself, a timeout included, counts as no owner; its text is not
  // kept.
  bool has_owner(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
                                              nullptr, nullptr);
    if (!r) return false;
    // GLib writes a gboolean, which has the size of an int; a C++ bool here would be overrun.
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  // Answers the desktop's property reads for both objects. The lock is held until the value is
  // built, and the strings and pixels are copied into it, so an update right afterwards cannot
  // disturb the answer.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                          GError** error, gpointer self) {
    auto* bus = static_cast<GioDesktopBus*>(self);
    std::lock_guard lock(bus->mutex_);
    const auto& s = bus->state_;
    std::string p = property;
    if (std::string(interface) == kMenuInterface) {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
      if (p == "Category") return g_variant_new_string("ApplicationStatus");
      if (p == "Id") return g_variant_new_string(s.id.c_str());
      if (p == "Title") return g_variant_new_string(s.title.c_str());
      if (p == "Status") return g_variant_new_string("Active");
      if (p == "WindowId") return g_variant_new_int32(0);
      if (p == "IconName") return g_variant_new_string("");
      if (p == "IconPixmap") return pixmaps(s);
      if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
      if (p == "Menu") return g_variant_new_object_path(kMenuPath);
      if (p == "ToolTip") {
        GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // The program's text goes in the title field, the third of the four; the description after
        // it stays blank.
        return g_variant_new("(s@a(iiay)ss)", "", none, s.tooltip.c_str(), "");
      }
    }
    // GIO expects an error to be set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer self) {
    static_cast<GioDesktopBus*>(self)->answer(method, params, call);
  }

  // The id-th entry of the menu (ids count from 1), or none.
  std::optional<TrayEntry> entry(gint32 id) {
    std::lock_guard lock(mutex_);
    // The lower bound is tested first because the cast would turn a negative id into a huge
    // number. With three entries, ids 1 to 3 pass, while 0, the root, and 4 do not.
    if (id < 1 || static_cast<std::size_t>(id) > state_.menu.size()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is gone and the menu has been replaced.
    return state_.menu[id - 1];
  }

  // Looks at the menu as it is when the click is handled, so a click on an entry that has since
  // been disabled or removed does nothing.
  void clicked(gint32 id) {
    auto e = entry(id);
    if (!e || e->kind == TrayEntry::Kind::Separator || !e->enabled) return;
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      // The handler is copied and called outside the lock, so it can call update_tray, which takes
      // the same mutex.
      handler = events_.menu;
    }
    if (handler) handler(e->id);
  }

  // Serves the methods of both objects. Each path must answer the call exactly once: a missing
  // answer leaves the desktop waiting until its timeout, and answering gives the call object away.
  void answer(const std::string& method, GVariant* params, GDBusMethodInvocation* call) {
    if (method == "Activate") {
      std::function<void()> handler;
      {
        std::lock_guard lock(mutex_);
        handler = events_.activate;
      }
      // Answered before the handler runs, so a slow handler does not hold up the desktop's call.
      g_dbus_method_invocation_return_value(call, nullptr);
      if (handler) handler();
      return;
    }
    // Accepted without effect: the menu is offered through its own object, and an error would only
    // trouble the desktop.
    if (method == "SecondaryActivate" || method == "ContextMenu" || method == "Scroll")
      return g_dbus_method_invocation_return_value(call, nullptr);
    if (method == "GetLayout") {
      // Number and layout are read under one lock, so they belong together even when an update
      // comes at the same moment.
      std::lock_guard lock(mutex_);
      return g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", revision_, layout(state_)));
    }
    if (method == "GetGroupProperties") return answer_group_properties(params, call);
    if (method == "GetProperty") return answer_property(params, call);
    if (method == "Event") {
      gint32 id;
      const gchar* kind;
      g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
      // Compared before the answer, because the text lies inside the parameters, which may be
      // freed with the call once it is answered.
      bool click = std::string(kind) == "clicked";
      g_dbus_method_invocation_return_value(call, nullptr);
      if (click) after_answer({id});
      return;
    }
    if (method == "EventGroup") return answer_event_group(params, call);
    // False says that the menu needs no refresh before it opens; changes have already been
    // signalled.
    if (method == "AboutToShow") return g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    if (method == "AboutToShowGroup") {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      return g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", none, none2));
    }
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method.c_str());
  }

  // Answers with all properties of each entry asked for, whichever names were listed. Unknown ids
  // are left out: with three entries, a request for 1 and 9 gets only 1.
  void answer_group_properties(GVariant* params, GDBusMethodInvocation* call) {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    while (g_variant_iter_next(ids, "i", &id))
      if (auto e = entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(*e));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  }

  // Looks the name up in the same set that the layout uses, so both ways of asking agree. An
  // unknown id and a property the entry lacks, such as the label of a separator, get the same
  // error.
  void answer_property(GVariant* params, GDBusMethodInvocation* call) {
    gint32 id;
    const gchar* name;
    g_variant_get(params, "(i&s)", &id, &name);
    auto e = entry(id);
    GVariant* value = nullptr;
    if (e) {
      GVariant* props = entry_properties(*e);
      value = g_variant_lookup_value(props, name, nullptr);
      // The set starts out floating; taking it over first makes the unref release it for good.
      g_variant_unref(g_variant_ref_sink(props));
    }
    if (!value)
      return g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
  }

  // The clicks of a group of events are handled after the answer.
  void answer_event_group(GVariant* params, GDBusMethodInvocation* call) {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    // Other kinds of event, such as hovering, are accepted and dropped.
    std::vector<gint32> clicks;
    gint32 id;
    const gchar* kind;
    while (g_variant_iter_next(events, "(i&svu)", &id, &kind, nullptr, nullptr))
      if (std::string(kind) == "clicked") clicks.push_back(id);
    g_variant_iter_free(events);
    // The list of ids not found is sent empty, without a check; a click on an unknown id is
    // dropped later, in `clicked`.
    g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    after_answer(std::move(clicks));
  }

  // Clicks are handled once their answer is written: "Sair" ends the program, and an answer
  // still queued then never reaches the desktop, whose call fails. The flush's callback runs
  // on this object's thread; a failed flush still handles the clicks. Flushes may end in any
  // order, so each one handles, in the order they came, every click still waiting: the answers
  // of those were queued before it, so they are written too.
  void after_answer(std::vector<gint32> clicks) {
    if (clicks.empty()) return;
    waiting_clicks_.insert(waiting_clicks_.end(), clicks.begin(), clicks.end());
    auto done = [](GObject* connection, GAsyncResult* result, gpointer data) {
      auto* bus = static_cast<GioDesktopBus*>(data);
      g_dbus_connection_flush_finish(G_DBUS_CONNECTION(connection), result, nullptr);
      // The list is emptied before the first handler runs, so each click is handled once. If
      // clicks 2 and 5 wait and the second flush ends first, it handles both, and the first one's
      // callback finds nothing.
      for (auto c : std::exchange(bus->waiting_clicks_, {})) bus->clicked(c);
    };
    g_dbus_connection_flush(bus_, nullptr, done, this);
  }

  GDBusConnection* bus_;
  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusNodeInfo* node_ = nullptr;
  // 0 means not registered, which the destructor relies on after a show that failed halfway.
  guint registered_item_ = 0, registered_menu_ = 0;
  // Atomic because the thread that updates the tray need not be the one that showed it.
  std::atomic<bool> shown_{false};
  std::vector<gint32> waiting_clicks_;  // answered, not yet handled; only on this object's thread
  std::mutex mutex_;  // guards state_, events_ and revision_
  TrayState state_;
  TrayEvents events_;
  guint revision_ = 1;
};

}  // namespace

// An empty address means the user's session bus; another one is used as it stands. The result has
// no tray until show_tray is called.
std::expected<std::unique_ptr<DesktopBus>, std::string> connect_desktop_bus(const std::string& address) {
  GError* e = nullptr;
  std::string where = address;
  if (where.empty()) {
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!session) return std::unexpected(error_text(e));
    where = session;
    g_free(session);
  }
  // A context of its own, so the connection's answers never wait on another loop.
  GMainContext* context = g_main_context_new();
  // Pushed only while connecting, then taken off again, so the caller's thread keeps its own
  // default context for other work.
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  g_main_context_pop_thread_default(context);
  if (!bus) {
    // No object exists yet to own the context, so it is released here.
    g_main_context_unref(context);
    return std::unexpected(error_text(e));
  }
  // With this on, GIO would end the whole program when the bus goes away; a lost bus should cost
  // only the tray and the notifications.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return std::unique_ptr<DesktopBus>(new GioDesktopBus(bus, context));
}

}  // namespace tvl::platform
