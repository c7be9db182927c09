// Private to the GTK back end: its source files include this, nothing else does. It holds
// what they share: the application's state (GtkApp::Impl), the handle every window operation
// goes through, posting work to the main thread, the counters of the event scripts given to
// pages, and the signal, scheme and menu functions one file hands to another. The files:
// gtk_app.cpp (the application's life, its events, the main thread), windows.cpp (making
// windows and every operation on them), pages.cpp (the web views: command messages from the
// pages, the host's own commands, event scripts to the pages, reloading a crashed page),
// schemes.cpp (the app and asset schemes, the pages' security policy), menus.cpp, tray.cpp
// and ripples.cpp.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/gtk/gtk_app.h"
#include "framework/gtk/ripples.h"

namespace framework::gtk {

constexpr std::string_view kAppScheme = "app";
constexpr std::string_view kAssetScheme = "asset";
constexpr std::string_view kPagePrefix = "app://localhost/";
// How long a thread waits for the main thread to run a window operation for it.
constexpr auto kMainThreadWait = std::chrono::seconds(10);
// A page is loaded again after its web process ends, at most once in this long.
constexpr auto kRecoveryPause = std::chrono::seconds(10);

// Runs `task` on the main thread, from its loop; never waits for it.
void post_to_main(MainThreadTask task);

// Calls the page's event entry point with the event's name and payload.
std::string event_script(std::string_view event, const Json& payload);

// Event scripts handed to web views and how many of them the pages have run.
struct EventCounters {
  std::atomic<std::uint64_t> sent{0}, done{0}, failed{0}, max_pending{0};
  std::atomic<std::uint64_t> total_latency_us{0}, max_latency_us{0};
};

class GtkWindowHandle;

struct GtkApp::Impl {
  GtkApp* owner = nullptr;
  GtkAppConfig config;
  std::thread::id main_thread = std::this_thread::get_id();
  WebKitWebContext* context = nullptr;
  AssetScopes scopes{{}};

  std::mutex mutex;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners;
  ListenerId next_listener = 1;
  struct Tray {
    AppIndicator* indicator = nullptr;
    MenuEventHandler on_menu;
    TrayIconHandler on_icon;
  };
  std::map<std::string, Tray, std::less<>> trays;
  std::optional<Menu> app_menu;
  CommandHandler commands;
  MessageBudget message_budget;
  MenuEventHandler on_menu;

  std::shared_ptr<EventCounters> events = std::make_shared<EventCounters>();
  std::unique_ptr<RippleLayer> ripples;
  std::atomic<bool> exiting{false};
  std::atomic<int> exit_code{0};
  // Runs only while an always-on-top window is shown (see raise_on_top_windows).
  guint raise_timer = 0;
  guint raise_interval = 500;  // ms
  // Starts the always-on-top timer unless it runs; called when a window is mapped or made
  // always-on-top. Main thread.
  void watch_on_top_windows();
  // Whether the screen draws transparent windows (a compositing manager runs); followed
  // from the first transparent window on (see watch_composited). Main thread.
  bool composited = true;
  gulong composited_handler = 0;
  void watch_composited();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs `task` now when on the main thread, else posts it there without waiting.
  void now_or_post(MainThreadTask task) {
    if (on_main_thread()) {
      task();
    } else {
      post_to_main(std::move(task));
    }
  }

  // Runs `fn` on the main thread and answers its result; waits for it when called from
  // another thread.
  template <class R>
  R on_main(std::function<R()> fn) {
    if (on_main_thread()) return fn();
    if (exiting.load()) return std::unexpected(std::string("application is exiting"));
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (future.wait_for(kMainThreadWait) != std::future_status::ready) {
      return std::unexpected(std::string("the main thread did not answer"));
    }
    return future.get();
  }

  void deliver(std::string_view event, const Json& payload) {
    std::vector<EventHandler> handlers;
    {
      std::lock_guard lock(mutex);
      for (const auto& [id, listener] : listeners) {
        if (listener.first == event) handlers.push_back(listener.second);
      }
    }
    for (const auto& handler : handlers) handler(event, payload);
  }

  std::shared_ptr<GtkWindowHandle> find(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  Result<std::shared_ptr<Window>> make_window(const WindowAttributes& attributes);
  void handle_message(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  CommandReply handle_plugin(GtkWindowHandle& window, const std::string& name,
                             const nlohmann::json& args);
};

class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkApp::Impl& impl, std::string label) : impl_(impl), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  GtkApp::Impl& impl_;
  std::string label_;
  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool destroyed = false;
  bool ignore_cursor = false;
  bool always_on_top = false;
  bool transparent = false;
  // Where the window was when it was hidden: put back when it is shown again, unless a
  // position was set meanwhile.
  std::optional<std::pair<int, int>> hidden_at;
  // The script that marks a transparent window's pages opaque while the screen is not
  // composited (see apply_composited).
  WebKitUserScript* opaque_script = nullptr;
  int last_width = 0, last_height = 0, last_x = 0, last_y = 0;
  // When the page was last loaded again after its web process ended.
  std::optional<std::chrono::steady_clock::time_point> last_recovery;
  // The page's web process ended and the page has not been loaded again yet.
  bool page_dead = false;
  // Events sent while the page loads are held until the page first calls the back end: its
  // listeners are set up by the script that makes that call, and the held events run after
  // it (a window made when first needed is sent its first events at once).
  bool page_loaded = false;
  std::vector<std::string> held_events;
  WindowEventHandler handler;

  // Runs `fn` on the main thread with the window alive.
  template <class T>
  Result<T> op(std::function<Result<T>(GtkWindowHandle&)> fn) {
    auto self = shared_from_this();
    return impl_.on_main<Result<T>>([self, fn = std::move(fn)]() -> Result<T> {
      if (self->destroyed || self->window == nullptr) {
        return std::unexpected(std::string("window destroyed"));
      }
      return fn(*self);
    });
  }
  Result<void> act(std::function<void(GtkWindowHandle&)> fn) {
    return op<void>([fn = std::move(fn)](GtkWindowHandle& w) -> Result<void> {
      fn(w);
      return {};
    });
  }

  int scale() const { return window ? std::max(1, gtk_widget_get_scale_factor(window)) : 1; }
  GtkWindow* gwin() const { return GTK_WINDOW(window); }

  void apply_input_shape() {
    GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
    if (gdk == nullptr) return;
    if (ignore_cursor) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }

  // Hides the window, remembering its place (windows.cpp).
  void hide_in_place();
  // Put back where it was hidden, before it maps again (windows.cpp).
  void restore_place();
  // Tells a transparent window's pages whether the screen draws transparency (windows.cpp).
  void apply_composited(bool composited);

  void fire(WindowEvent event) {
    WindowEventHandler h = handler;
    if (h) h(event);
  }

  // Main thread: the page has called the back end, so its listeners are set up; the events
  // held for it run now.
  void page_ready();
  // Main thread: runs an event script in the page, or holds it while the page loads (a
  // page that never loads keeps only the latest few).
  void send_event(const std::string& script);
  // Main thread: loads the page again in a new web process when its process ended.
  void reload_dead_page();

  // Window (windows.cpp): each runs on the main thread, waited for from any other.
  Result<void> show() override;
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<bool> is_focused() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> set_title(std::string_view title) override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> set_focusable(bool focusable) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_decorations(bool decorations) override;
  Result<void> set_shadow(bool) override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_maximizable(bool) override;
  Result<void> set_background_color(Rgba c) override;
  Result<void> set_webview_background_color(Rgba c) override;
  Result<void> set_position(PhysicalPosition p) override;
  Result<void> set_size(PhysicalSize z) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  void on_window_event(WindowEventHandler h) override;
};

// ---- shared by the signal handlers of windows.cpp and pages.cpp ----------------------

// What a signal handler is given: the window, as long as it lives.
struct WindowRef {
  std::weak_ptr<GtkWindowHandle> window;
};

std::shared_ptr<GtkWindowHandle> lock(gpointer data);
void drop_ref(gpointer data, GClosure*);

// ---- pages.cpp ------------------------------------------------------------------------

void on_view_close(WebKitWebView*, gpointer data);
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data);
void on_responsive_changed(GObject*, GParamSpec*, gpointer data);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data);
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

// ---- schemes.cpp ----------------------------------------------------------------------

void serve_app(WebKitURISchemeRequest* request, gpointer data);
void serve_asset(WebKitURISchemeRequest* request, gpointer data);

// ---- menus.cpp ------------------------------------------------------------------------

GtkWidget* build_gtk_menu(const std::vector<MenuItem>& items, const MenuEventHandler& handler,
                          GtkApp* owner);

// ---- windows.cpp ----------------------------------------------------------------------

gboolean raise_on_top_windows(gpointer data);

}  // namespace framework::gtk
