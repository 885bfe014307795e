#include "windows.hpp"

#include <fmt/format.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <iterator>
#include <vector>

#include "link_names.hpp"
#include "tuning.hpp"

namespace zw {

namespace event = windowlink::event;
namespace level = windowlink::level;

struct Window {
  Windows* owner = nullptr;
  int id = 0;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* paned = nullptr;
  WebKitWebView* view = nullptr;
  GtkAccelGroup* accel = nullptr;
  bool debug = false;  // developer tools enabled (-d)
  std::string home;     // the origin of the page the window was opened on
  // The size last asked for: GTK reports the new size only once the X server applied it.
  int requestedWidth = 800;
  int requestedHeight = 600;
  // The page's width when the host asked for the inspector, until it docks; then the width
  // the page keeps until the docked layout has settled (after that the divider is the user's).
  int widthAsked = 0;
  int pageWidth = 0;
  bool settling = false;
};

namespace {

// "Control+d" -> "<Control>d"; the host writes accelerators the way menus are usually
// described.
std::string gtkAccelerator(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      if (part.size() == 1) part[0] = static_cast<char>(g_ascii_tolower(part[0]));
      return out + part;
    }
    const std::string lower = g_ascii_strdown(part.c_str(), -1);
    if (lower == "control" || lower == "ctrl" || lower == "cmdorctrl" || lower == "commandorcontrol") out += "<Control>";
    else if (lower == "shift") out += "<Shift>";
    else if (lower == "alt" || lower == "option") out += "<Alt>";
    else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") out += "<Super>";
    else out += "<" + part + ">";
    start = plus + 1;
  }
}

// Outside debug mode a text field's menu keeps only these; everything else (input methods,
// emoji, undo) is browser furniture the page does not need.
constexpr WebKitContextMenuAction EditActions[] = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                   WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                                   WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};

// Drops every entry that is not an edit action, and the separators that no longer stand
// between two entries.
void keepEditEntries(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool entrySeen = false;
  WebKitContextMenuItem* separator = nullptr;  // kept once an entry follows it
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!entrySeen || separator) webkit_context_menu_remove(menu, item);
      else separator = item;
    } else if (std::ranges::find(EditActions, webkit_context_menu_item_get_stock_action(item)) ==
               std::end(EditActions)) {
      webkit_context_menu_remove(menu, item);
    } else {
      entrySeen = true;
      separator = nullptr;
    }
  }
  if (separator) webkit_context_menu_remove(menu, separator);
  g_list_free(items);
}

// The page's width as laid out, or as asked for while the window is not shown yet.
int pageWidth(const Window& w) {
  const int allocated = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
  return gtk_widget_get_realized(GTK_WIDGET(w.view)) && allocated > 1 ? allocated : w.requestedWidth;
}

std::string navigationUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The address's scheme in lower case ("" for none).
std::string scheme(const std::string& uri) {
  char* s = g_uri_parse_scheme(uri.c_str());
  std::string out = s ? s : "";
  g_free(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The origin of an http or https address, as "http://localhost:20731" (lower case, the port
// always written); empty for any other address.
std::string webOrigin(const std::string& uri) {
  const std::string kind = scheme(uri);
  if (kind != "http" && kind != "https") return {};
  GUri* parsed = g_uri_parse(uri.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!parsed) return {};
  std::string out;
  if (const char* host = g_uri_get_host(parsed); host && *host) {
    const int port = g_uri_get_port(parsed);
    char* lower = g_ascii_strdown(host, -1);
    out = fmt::format("{}://{}:{}", kind, lower, port > 0 ? port : kind == "https" ? 443 : 80);
    g_free(lower);
  }
  g_uri_unref(parsed);
  return out;
}

// The page the host serves. A window shows it, or the origin it was opened on, and nothing
// else: any other site opens in the user's browser, where the address bar tells the user
// where they are and the way back is the window they left.
const std::string OurOrigin = "http://localhost:20731";

bool ours(const Window& w, const std::string& uri) {
  const std::string origin = webOrigin(uri);
  return !origin.empty() && (origin == OurOrigin || origin == w.home);
}

// Documents a frame makes for itself rather than fetches from a site.
bool frameOwnDocument(const std::string& uri) {
  const std::string kind = scheme(uri);
  return kind == "about" || kind == "data" || kind == "blob";
}

}  // namespace

void openExternally(Link& link, const std::string& uri) {
  if (uri.empty() || uri == "about:blank") return;
  // Other schemes would reach whatever program the desktop has for them (file managers,
  // network shares, mail): a page has no business starting those.
  if (webOrigin(uri).empty()) {
    link.log(level::Debug, fmt::format("Not opening {}: only http and https addresses go to the default browser", uri));
    return;
  }
  link.log(level::Debug, fmt::format("Opening {} in the default browser", uri));
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     nullptr, &err)) {
    link.log(level::Error, fmt::format("opening {} in the default browser failed: {}", uri, err->message));
    g_clear_error(&err);
  }
}

Windows::Windows(Link& link) : link_(link) {}
Windows::~Windows() = default;

Window* Windows::find(int id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebKitWebContext* Windows::context(const nlohmann::json& options) {
  if (context_) return context_;
  // Site data (the page's local storage) lives in the assistant's own data folder.
  const std::string storage = options.value("storage", "");
  if (!storage.empty()) {
    const std::string data = storage + "/data", cache = storage + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context_ = webkit_web_context_new();
  }
  tuneContext(context_);
  return context_;
}

void Windows::prewarm(const std::string& storage) { context({{"storage", storage}}); }

namespace {
struct IconLater {
  Windows* windows;
  int id;
  std::string path;
};
}  // namespace

// The icon (a large PNG to decode and scale) is not needed for the first frame; it is set
// once the page has been asked for, while the web process works. Decoded at 256 px, the
// largest size task bars and switchers draw: the full 1024 px image would stay in memory
// (4 MiB) for as long as the window lives.
gboolean Windows::setIconLater(gpointer data) {
  std::unique_ptr<IconLater> later(static_cast<IconLater*>(data));
  Window* w = later->windows->find(later->id);
  if (!w) return G_SOURCE_REMOVE;
  GError* err = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(later->path.c_str(), 256, 256, &err);
  if (!icon) {
    later->windows->link_.log(level::Warning,
                              fmt::format("window {}: icon {} not loaded: {}", later->id, later->path, err->message));
    g_clear_error(&err);
    return G_SOURCE_REMOVE;
  }
  gtk_window_set_icon(GTK_WINDOW(w->window), icon);
  g_object_unref(icon);
  return G_SOURCE_REMOVE;
}

std::string Windows::create(const nlohmann::json& options) {
  const int id = options.value("id", 0);
  if (find(id)) return fmt::format("window {} already exists", id);
  auto w = std::make_unique<Window>();
  w->owner = this;
  w->id = id;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(entryScript_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "zephal");

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(options),
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  tuneSettings(settings);
  w->debug = options.value("devtools", false);
  w->home = webOrigin(options.value("url", ""));
  webkit_settings_set_enable_developer_extras(settings, w->debug);
  // The page's console goes to our standard output, which the host copies into its log.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // Created at the content size the host will ask for, the page's first layout is its last.
  if (const int width = options.value("width", 0), height = options.value("height", 0); width > 0 && height > 0) {
    w->requestedWidth = width;
    w->requestedHeight = height;
  }
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), options.value("title", "").c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), w->requestedWidth, w->requestedHeight);
  if (options.value("center", false)) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  w->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accel);
  g_object_unref(w->accel);

  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w->paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_paned_pack1(GTK_PANED(w->paned), GTK_WIDGET(w->view), TRUE, FALSE);
  gtk_box_pack_end(GTK_BOX(w->box), w->paned, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);

  Window* raw = w.get();
  g_signal_connect(w->window, "destroy", G_CALLBACK(onDestroy), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(onCreate), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(onLoadChanged), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(onLoadFailed), raw);
  g_signal_connect(w->view, "notify::title", G_CALLBACK(onTitle), raw);
  g_signal_connect(w->view, "close", G_CALLBACK(onViewClose), raw);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(onContextMenu), raw);
  if (!w->debug) g_signal_connect(w->window, "key-press-event", G_CALLBACK(onKeyPress), raw);
  g_signal_connect(w->paned, "size-allocate", G_CALLBACK(onPanedAllocate), raw);
  g_signal_connect(webkit_web_view_get_user_content_manager(w->view), "script-message-received::zephal",
                   G_CALLBACK(onScriptMessage), raw);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  g_signal_connect(inspector, "attach", G_CALLBACK(onInspectorAttach), raw);
  g_signal_connect(inspector, "detach", G_CALLBACK(onInspectorDetach), raw);
  g_signal_connect(inspector, "closed", G_CALLBACK(onInspectorClosed), raw);

  windows_.emplace(id, std::move(w));
  if (!menu_.is_null()) addMenu(*raw);
  // The page is asked for first: the web process starts on it while the window is shown.
  webkit_web_view_load_uri(raw->view, options.value("url", "about:blank").c_str());
  gtk_widget_show_all(raw->window);
  gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  if (std::string icon = options.value("icon", ""); !icon.empty())
    g_idle_add_full(G_PRIORITY_LOW, setIconLater, new IconLater{this, id, std::move(icon)}, nullptr);
  return {};
}

std::string Windows::resize(int id, int width, int height, bool content, nlohmann::json& reply) {
  Window* w = find(id);
  if (!w) return fmt::format("no window {}", id);
  if (width <= 0 || height <= 0) return fmt::format("invalid size {}x{}", width, height);
  // The content area is what the host sizes; a menu bar comes on top of it.
  if (content && w->menubar && gtk_widget_get_visible(w->menubar)) {
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(w->menubar, &minimum, &natural);
    height += natural;
  }
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  w->requestedWidth = width;
  w->requestedHeight = height;
  reply["width"] = width;
  reply["height"] = height;
  return {};
}

std::string Windows::center(int id, nlohmann::json& reply) {
  Window* w = find(id);
  if (!w) return fmt::format("no window {}", id);
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* native = gtk_widget_get_window(w->window);
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return "no monitor";
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int x = area.x + (area.width - w->requestedWidth) / 2;
  const int y = area.y + (area.height - w->requestedHeight) / 2;
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  reply["x"] = x;
  reply["y"] = y;
  return {};
}

std::string Windows::size(int id, nlohmann::json& reply) {
  Window* w = find(id);
  if (!w) return fmt::format("no window {}", id);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  reply["width"] = width;
  reply["height"] = height;
  return {};
}

std::string Windows::present(int id) {
  Window* w = find(id);
  if (!w) return fmt::format("no window {}", id);
  // Window managers that prevent focus stealing grant it to a request as recent as the
  // server's own clock; without a time (GDK_CURRENT_TIME) many would only mark the window.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* native = gtk_widget_get_window(w->window);
#ifdef GDK_WINDOWING_X11
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  link_.log(level::Debug, fmt::format("window {}: brought to the front", id));
  return {};
}

std::string Windows::showDevtools(int id, bool show) {
  Window* w = find(id);
  if (!w) return fmt::format("no window {}", id);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  if (show) {
    if (!w->debug) return "developer tools are not enabled for this window";
    // The host widens the window after this: the page keeps the width it has now and the
    // inspector, docked whenever WebKit gets to it, takes what the window grows by.
    if (!gtk_paned_get_child2(GTK_PANED(w->paned))) w->widthAsked = pageWidth(*w);
    webkit_web_inspector_show(inspector);
  } else {
    webkit_web_inspector_close(inspector);
  }
  return {};
}

std::string Windows::createMenu(const nlohmann::json& items) {
  if (!items.is_array()) return "menu items must be a list";
  menu_ = items;
  for (auto& [id, w] : windows_) addMenu(*w);
  return {};
}

void Windows::addMenu(Window& w) {
  if (w.menubar) gtk_widget_destroy(w.menubar);
  w.menubar = gtk_menu_bar_new();
  for (const auto& top : menu_) {
    GtkWidget* entry = gtk_menu_item_new_with_label(top.value("label", "").c_str());
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), w.accel);
    for (const auto& item : top.value("submenu", nlohmann::json::array())) {
      const std::string label = item.value("label", "");
      GtkWidget* widget = item.value("type", "") == "checkbox" ? gtk_check_menu_item_new_with_label(label.c_str())
                                                                : gtk_menu_item_new_with_label(label.c_str());
      if (GTK_IS_CHECK_MENU_ITEM(widget))
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.value("checked", false));
      if (const std::string accel = item.value("accelerator", ""); !accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(gtkAccelerator(accel).c_str(), &key, &mods);
        if (key) gtk_widget_add_accelerator(widget, "activate", w.accel, key, mods, GTK_ACCEL_VISIBLE);
        else link_.log(level::Warning, fmt::format("menu item {}: accelerator {} not understood", label, accel));
      }
      g_object_set_data_full(G_OBJECT(widget), "zw-id", g_strdup(item.value("id", label).c_str()), g_free);
      g_signal_connect_after(widget, "activate", G_CALLBACK(onMenuActivate), this);
      // Accelerators only fire for visible items, and submenus are not shown with their bar.
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), entry);
  }
  gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(w.box), w.menubar, 0);
  gtk_widget_show_all(w.menubar);
}

void Windows::closeAll() {
  std::vector<GtkWidget*> all;
  for (auto& [id, w] : windows_) all.push_back(w->window);
  for (GtkWidget* widget : all) gtk_widget_destroy(widget);
}

void Windows::closed(int id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(it->second->view), it->second.get());
  windows_.erase(it);
  link_.event(event::WindowClosed, {{"id", id}});
  if (windows_.empty()) gtk_main_quit();
}

void Windows::onDestroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->owner->closed(w->id);
}


gboolean Windows::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* w = static_cast<Window*>(data);
  Link& link = w->owner->link_;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      openExternally(link, navigationUri(webkit_navigation_policy_decision_get_navigation_action(navigation)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // WebKit asks here for frames too and does not say which frame navigates: a web
      // address is judged on its response, where it does.
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const std::string uri = navigationUri(webkit_navigation_policy_decision_get_navigation_action(navigation));
      if (!webOrigin(uri).empty() || frameOwnDocument(uri)) return FALSE;
      link.log(level::Debug, fmt::format("window {}: not following {}: only http and https addresses are opened",
                                         w->id, uri));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const std::string uri = raw ? raw : "";
      if (webOrigin(uri).empty() || ours(*w, uri)) return FALSE;
      // Ignored, the navigation never commits: the page stays as it was.
      webkit_policy_decision_ignore(decision);
      openExternally(link, uri);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A site that cannot be reached would otherwise put WebKit's error page in place of ours.
gboolean Windows::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const std::string failed = uri ? uri : "";
  if (webOrigin(failed).empty() || ours(*w, failed)) return FALSE;
  // Stopped by us on its response (already handed over), or by a newer navigation.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return TRUE;
  openExternally(w->owner->link_, failed);
  return TRUE;
}

GtkWidget* Windows::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window*>(data);
  openExternally(w->owner->link_, navigationUri(action));
  return nullptr;
}

void Windows::onLoadChanged(WebKitWebView* view, WebKitLoadEvent loadEvent, gpointer data) {
  if (loadEvent != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  w->owner->link_.event(event::WindowLoaded, {{"id", w->id}, {"url", uri ? uri : ""}});
}

void Windows::onTitle(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* title = webkit_web_view_get_title(w->view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(w->window), title);
}

void Windows::onViewClose(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(static_cast<Window*>(data)->window);
}

void Windows::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  w->owner->link_.event(event::WindowMessage, {{"id", w->id}, {"message", text ? text : ""}});
  g_free(text);
}

// The inspector docks at the side of the page: the page keeps its width and whatever the
// window grows by goes to the inspector.
gboolean Windows::onInspectorAttach(WebKitWebInspector* inspector, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkWidget* view = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector));
  if (!view) return FALSE;
  if (GtkWidget* parent = gtk_widget_get_parent(view); parent != w->paned) {
    if (parent) gtk_container_remove(GTK_CONTAINER(parent), view);
    gtk_paned_pack2(GTK_PANED(w->paned), view, TRUE, FALSE);
  }
  // Opened from the page's own menu the window does not grow: the two share it.
  w->pageWidth = w->widthAsked > 0 ? w->widthAsked : pageWidth(*w) / 2;
  w->widthAsked = 0;
  gtk_container_child_set(GTK_CONTAINER(w->paned), GTK_WIDGET(w->view), "resize", FALSE, nullptr);
  gtk_paned_set_position(GTK_PANED(w->paned), w->pageWidth);
  w->settling = true;
  gtk_widget_show(view);
  w->owner->link_.log(level::Debug, fmt::format("window {}: developer tools opened", w->id));
  return TRUE;
}

// Until the window has grown, the paned cuts the page's width down to what fits: the width
// is set again once it fits, and the layout it settles on is logged.
void Windows::onPanedAllocate(GtkWidget* paned, GdkRectangle*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkWidget* inspector = gtk_paned_get_child2(GTK_PANED(paned));
  if (!w->settling || !inspector) return;
  if (gtk_paned_get_position(GTK_PANED(paned)) != w->pageWidth) {
    int most = 0;
    g_object_get(paned, "max-position", &most, nullptr);
    if (most >= w->pageWidth) gtk_paned_set_position(GTK_PANED(paned), w->pageWidth);
    return;
  }
  w->settling = false;
  const int page = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
  const int tools = gtk_widget_get_allocated_width(inspector);
  const int divider = gtk_widget_get_allocated_width(paned) - page - tools;
  w->owner->link_.log(level::Debug, fmt::format("window {}: page {} px wide, developer tools {} px beside a {} px divider",
                                                w->id, page, tools, divider));
}

gboolean Windows::onInspectorDetach(WebKitWebInspector* inspector, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkWidget* view = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector));
  if (view && gtk_widget_get_parent(view) == w->paned) gtk_container_remove(GTK_CONTAINER(w->paned), view);
  gtk_container_child_set(GTK_CONTAINER(w->paned), GTK_WIDGET(w->view), "resize", TRUE, nullptr);
  return TRUE;
}

// WebKit may report a closing more than once, the last time after the next opening began:
// the layout is left to attach and detach.
void Windows::onInspectorClosed(WebKitWebInspector*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->owner->link_.log(level::Debug, fmt::format("window {}: developer tools closed", w->id));
}

// Outside debug mode the page is an application, not a browser: no Back, Stop or Reload
// (a reload drops the login the page holds in memory), only the edit entries in text fields.
gboolean Windows::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer data) {
  if (static_cast<Window*>(data)->debug) return FALSE;
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  keepEditEntries(menu);
  return webkit_context_menu_get_n_items(menu) == 0;
}

// The same for the keys that reload the page or walk its history.
gboolean Windows::onKeyPress(GtkWidget*, GdkEventKey* key, gpointer) {
  const guint mods = key->state & gtk_accelerator_get_default_mod_mask();
  switch (gdk_keyval_to_lower(key->keyval)) {
    case GDK_KEY_F5:
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
      return TRUE;
    case GDK_KEY_r:
      return (mods & GDK_CONTROL_MASK) != 0;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
      return mods == GDK_MOD1_MASK;
    default:
      return FALSE;
  }
}

void Windows::onMenuActivate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<Windows*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zw-id"));
  nlohmann::json clicked{{"item", id ? id : ""}};
  if (GTK_IS_CHECK_MENU_ITEM(item)) clicked["checked"] = static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  self->link_.event(event::MenuClicked, std::move(clicked));
}

}  // namespace zw
