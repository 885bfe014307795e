// Native windows showing web pages, with the application menu and a docked inspector.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "link.hpp"

namespace zw {

struct Window;

class Windows {
 public:
  explicit Windows(Link& link);
  // The script that goes into every page created from now on, before the page's own scripts.
  void setEntryScript(std::string script) { entryScript_ = std::move(script); }
  ~Windows();

  // Creates the web context for `storage` (as a window.create with that storage would), so
  // that it is ready when the first window is asked for.
  void prewarm(const std::string& storage);

  // Each answers the error text, empty on success; `reply` gets extra fields.
  std::string create(const nlohmann::json& options);
  std::string resize(int id, int width, int height, bool content, nlohmann::json& reply);
  std::string center(int id, nlohmann::json& reply);
  std::string size(int id, nlohmann::json& reply);
  // Shows, raises and focuses the window.
  std::string present(int id);
  std::string showDevtools(int id, bool show);
  std::string createMenu(const nlohmann::json& items);
  void closeAll();
  bool empty() const { return windows_.empty(); }

 private:
  Window* find(int id);
  WebKitWebContext* context(const nlohmann::json& options);
  void addMenu(Window& w);
  void closed(int id);

  static gboolean setIconLater(gpointer);
  static void onDestroy(GtkWidget*, gpointer);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static void onTitle(GObject*, GParamSpec*, gpointer);
  static void onViewClose(WebKitWebView*, gpointer);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean onInspectorAttach(WebKitWebInspector*, gpointer);
  static gboolean onInspectorDetach(WebKitWebInspector*, gpointer);
  static void onInspectorClosed(WebKitWebInspector*, gpointer);
  static void onPanedAllocate(GtkWidget*, GdkRectangle*, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey*, gpointer);
  static void onMenuActivate(GtkMenuItem*, gpointer);

  Link& link_;
  std::string entryScript_;
  WebKitWebContext* context_ = nullptr;
  std::map<int, std::unique_ptr<Window>> windows_;
  nlohmann::json menu_;  // null until the host asks for a menu
};

// Opens a link in the user's default browser; only http and https addresses are handed over.
void openExternally(Link& link, const std::string& uri);

}  // namespace zw
