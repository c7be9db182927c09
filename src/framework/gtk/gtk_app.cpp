#include "framework/gtk/gtk_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/app_info.h"
#include "framework/gtk/desktop.h"
#include "framework/gtk/ripples.h"
#include "framework/private_files.h"

namespace framework::gtk {

namespace {

constexpr std::string_view kAppScheme = "app";
constexpr std::string_view kAssetScheme = "asset";
constexpr std::string_view kPagePrefix = "app://localhost/";
// How long a thread waits for the main thread to run a window operation for it.
constexpr auto kMainThreadWait = std::chrono::seconds(10);
// A page is loaded again after its web process ends, at most once in this long.
constexpr auto kRecoveryPause = std::chrono::seconds(10);

// "scheme://host" of a URI, or "" when it has none.
std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto host_end = uri.find('/', scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

struct Posted {
  MainThreadTask task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->task) posted->task();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Calls the page's event entry point with the event's name and payload.
std::string event_script(std::string_view event, const Json& payload) {
  return "window.__PAVRO__&&window.__PAVRO__.event(" + json_string(event) + "," +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

void post_to_main(MainThreadTask task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(task)},
                             drop_posted);
}

// Event scripts handed to web views and how many of them the pages have run.
struct EventCounters {
  std::atomic<std::uint64_t> sent{0}, done{0}, failed{0}, max_pending{0};
  std::atomic<std::uint64_t> total_latency_us{0}, max_latency_us{0};
};

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
  std::uint64_t seen = value.load();
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

struct EventInFlight {
  std::shared_ptr<EventCounters> counters;
  std::chrono::steady_clock::time_point sent_at;
};

void on_event_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EventInFlight> flight(static_cast<EventInFlight*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  EventCounters& c = *flight->counters;
  if (error != nullptr) {
    g_error_free(error);
    c.failed.fetch_add(1);
  }
  if (value != nullptr) g_object_unref(value);
  auto latency = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - flight->sent_at)
                     .count();
  c.total_latency_us.fetch_add(static_cast<std::uint64_t>(latency));
  raise_to(c.max_latency_us, static_cast<std::uint64_t>(latency));
  c.done.fetch_add(1);
}

// Runs an event script in one view (main thread).
void send_event_script(WebKitWebView* view, const std::string& script,
                       const std::shared_ptr<EventCounters>& counters) {
  std::uint64_t sent = counters->sent.fetch_add(1) + 1;
  raise_to(counters->max_pending, sent - counters->done.load());
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, on_event_script_done,
      new EventInFlight{counters, std::chrono::steady_clock::now()});
}

}  // namespace

// ---- window --------------------------------------------------------------------------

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
  guint raise_timer = 0;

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
  int last_width = 0, last_height = 0, last_x = 0, last_y = 0;
  // When the page was last loaded again after its web process ended.
  std::optional<std::chrono::steady_clock::time_point> last_recovery;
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

  void fire(WindowEvent event) {
    WindowEventHandler h = handler;
    if (h) h(event);
  }

  // Main thread: the page has called the back end, so its listeners are set up; the events
  // held for it run now.
  void page_ready() {
    if (page_loaded || view == nullptr) return;
    page_loaded = true;
    auto held = std::move(held_events);
    held_events.clear();
    for (const std::string& script : held) send_event_script(view, script, impl_.events);
  }

  // Main thread: runs an event script in the page, or holds it while the page loads (a
  // page that never loads keeps only the latest few).
  void send_event(const std::string& script) {
    if (view == nullptr) return;
    if (page_loaded) {
      send_event_script(view, script, impl_.events);
      return;
    }
    constexpr std::size_t kMaxHeld = 64;
    if (held_events.size() >= kMaxHeld) held_events.erase(held_events.begin());
    held_events.push_back(script);
  }

  static Monitor monitor_of(GdkMonitor* monitor, int index) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    Monitor out;
    out.name = model != nullptr ? model : "monitor-" + std::to_string(index);
    out.position = {geometry.x * scale, geometry.y * scale};
    out.size = {static_cast<std::uint32_t>(geometry.width * scale),
                static_cast<std::uint32_t>(geometry.height * scale)};
    out.scale_factor = scale;
    return out;
  }

  Result<void> show() override {
    return act([](GtkWindowHandle& w) {
      gtk_widget_show(w.window);
      w.apply_input_shape();
    });
  }
  Result<void> emit(std::string_view event, const Json& payload) override {
    return impl_.owner->emit(event, payload);
  }
  Result<bool> is_focused() override {
    return op<bool>([](GtkWindowHandle& w) -> Result<bool> {
      return static_cast<bool>(gtk_window_is_active(w.gwin()));
    });
  }
  Result<void> hide() override {
    return act([](GtkWindowHandle& w) { gtk_widget_hide(w.window); });
  }
  Result<void> set_focus() override {
    return act([](GtkWindowHandle& w) { gtk_window_present(w.gwin()); });
  }
  Result<void> minimize() override {
    return act([](GtkWindowHandle& w) { gtk_window_iconify(w.gwin()); });
  }
  Result<void> unminimize() override {
    return act([](GtkWindowHandle& w) { gtk_window_deiconify(w.gwin()); });
  }
  Result<void> set_title(std::string_view title) override {
    return act([t = std::string(title)](GtkWindowHandle& w) {
      gtk_window_set_title(w.gwin(), t.c_str());
    });
  }
  Result<void> set_skip_taskbar(bool skip) override {
    return act([skip](GtkWindowHandle& w) {
      gtk_window_set_skip_taskbar_hint(w.gwin(), skip);
      gtk_window_set_skip_pager_hint(w.gwin(), skip);
    });
  }
  Result<void> set_focusable(bool focusable) override {
    return act([focusable](GtkWindowHandle& w) {
      gtk_window_set_accept_focus(w.gwin(), focusable);
      gtk_window_set_focus_on_map(w.gwin(), focusable);
    });
  }
  Result<void> set_ignore_cursor_events(bool ignore) override {
    return act([ignore](GtkWindowHandle& w) {
      w.ignore_cursor = ignore;
      w.apply_input_shape();
    });
  }
  Result<void> set_decorations(bool decorations) override {
    return act(
        [decorations](GtkWindowHandle& w) { gtk_window_set_decorated(w.gwin(), decorations); });
  }
  // An undecorated X11 window has no shadow of its own; nothing to change.
  Result<void> set_shadow(bool) override {
    return act([](GtkWindowHandle&) {});
  }
  Result<void> set_always_on_top(bool on_top) override {
    return act([on_top](GtkWindowHandle& w) {
      w.always_on_top = on_top;
      gtk_window_set_keep_above(w.gwin(), on_top);
    });
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    return act([fullscreen](GtkWindowHandle& w) {
      if (fullscreen) {
        gtk_window_fullscreen(w.gwin());
      } else {
        gtk_window_unfullscreen(w.gwin());
      }
    });
  }
  // X11 window managers offer maximising to resizable windows only; the toolbar is not
  // resizable, so there is nothing more to switch off.
  Result<void> set_maximizable(bool) override {
    return act([](GtkWindowHandle&) {});
  }
  Result<void> set_background_color(Rgba c) override {
    return op<void>([c](GtkWindowHandle& w) -> Result<void> {
      if (c.a < 255) {
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window));
        if (visual == nullptr) {
          return std::unexpected(std::string("the screen has no transparent visual"));
        }
        if (!gtk_widget_get_realized(w.window)) gtk_widget_set_visual(w.window, visual);
        gtk_widget_set_app_paintable(w.window, TRUE);
      }
      return {};
    });
  }
  Result<void> set_webview_background_color(Rgba c) override {
    return act([c](GtkWindowHandle& w) {
      GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
      webkit_web_view_set_background_color(w.view, &rgba);
    });
  }
  Result<void> set_position(PhysicalPosition p) override {
    return act(
        [p](GtkWindowHandle& w) { gtk_window_move(w.gwin(), p.x / w.scale(), p.y / w.scale()); });
  }
  Result<void> set_size(PhysicalSize z) override {
    return act([z](GtkWindowHandle& w) {
      int s = w.scale();
      gtk_widget_set_size_request(w.window, -1, -1);
      gtk_window_resize(w.gwin(), std::max(1, static_cast<int>(z.width) / s),
                        std::max(1, static_cast<int>(z.height) / s));
    });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return op<std::optional<Monitor>>([](GtkWindowHandle& w) -> Result<std::optional<Monitor>> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (gdk == nullptr) return std::optional<Monitor>{};
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
      if (monitor == nullptr) return std::optional<Monitor>{};
      int n = gdk_display_get_n_monitors(display), index = 0;
      for (int i = 0; i < n; ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
      }
      return std::optional<Monitor>(monitor_of(monitor, index));
    });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return op<std::optional<Monitor>>([](GtkWindowHandle& w) -> Result<std::optional<Monitor>> {
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      int index = 0;
      if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
      }
      if (monitor == nullptr) return std::optional<Monitor>{};
      int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
      }
      return std::optional<Monitor>(monitor_of(monitor, index));
    });
  }
  Result<PhysicalPosition> outer_position() override {
    return op<PhysicalPosition>([](GtkWindowHandle& w) -> Result<PhysicalPosition> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (gdk == nullptr) return std::unexpected(std::string("window not realized"));
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalPosition{frame.x * w.scale(), frame.y * w.scale()};
    });
  }
  Result<PhysicalSize> outer_size() override {
    return op<PhysicalSize>([](GtkWindowHandle& w) -> Result<PhysicalSize> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (gdk == nullptr) return std::unexpected(std::string("window not realized"));
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      // Just after showing, the X window may not have its size yet (the frame reads 1 x 1
      // until the server configures it); the frame is never smaller than the window's own
      // size, which GTK already knows.
      int width = 0, height = 0;
      gtk_window_get_size(w.gwin(), &width, &height);
      return PhysicalSize{static_cast<std::uint32_t>(std::max(frame.width, width) * w.scale()),
                          static_cast<std::uint32_t>(std::max(frame.height, height) * w.scale())};
    });
  }
  Result<PhysicalSize> inner_size() override {
    return op<PhysicalSize>([](GtkWindowHandle& w) -> Result<PhysicalSize> {
      int width = 0, height = 0;
      gtk_window_get_size(w.gwin(), &width, &height);
      return PhysicalSize{static_cast<std::uint32_t>(width * w.scale()),
                          static_cast<std::uint32_t>(height * w.scale())};
    });
  }
  Result<bool> is_visible() override {
    return op<bool>([](GtkWindowHandle& w) -> Result<bool> {
      return static_cast<bool>(gtk_widget_get_visible(w.window));
    });
  }
  Result<bool> is_minimized() override {
    return op<bool>([](GtkWindowHandle& w) -> Result<bool> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (gdk == nullptr) return false;
      return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  void on_window_event(WindowEventHandler h) override {
    (void)act([h = std::move(h)](GtkWindowHandle& w) { w.handler = h; });
  }
};

namespace {

// ---- signal handlers ------------------------------------------------------------------

struct WindowRef {
  std::weak_ptr<GtkWindowHandle> window;
};

std::shared_ptr<GtkWindowHandle> lock(gpointer data) {
  return static_cast<WindowRef*>(data)->window.lock();
}

void drop_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto w = lock(data);
  if (!w) return FALSE;
  bool resized = event->width != w->last_width || event->height != w->last_height;
  bool moved = event->x != w->last_x || event->y != w->last_y;
  w->last_width = event->width;
  w->last_height = event->height;
  w->last_x = event->x;
  w->last_y = event->y;
  if (resized) w->fire(WindowEvent::Resized);
  if (moved) w->fire(WindowEvent::Moved);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::FocusLost);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::CloseRequested);
  return FALSE;  // the window closes
}

void on_realize(GtkWidget*, gpointer data) {
  if (auto w = lock(data)) w->apply_input_shape();
}

// Once more when the window manager has mapped the window: a manager that framed it only
// follows input shapes that change after it took the window over, so a window shown
// click-through for the first time would otherwise keep taking clicks through its frame.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->apply_input_shape();
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::ScaleFactorChanged);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto w = lock(data);
  if (!w) return;
  w->destroyed = true;
  w->window = nullptr;
  w->view = nullptr;
  {
    std::lock_guard guard(w->impl_.mutex);
    auto it = w->impl_.windows.find(w->label_);
    if (it != w->impl_.windows.end() && it->second == w) w->impl_.windows.erase(it);
  }
  w->fire(WindowEvent::Destroyed);
}

// The page asked to close (window.close(), or a WebDriver session closing its window).
void on_view_close(WebKitWebView*, gpointer data) {
  auto w = lock(data);
  if (!w || w->window == nullptr) return;
  GtkApp::Impl& impl = w->impl_;
  std::fprintf(stderr, "[framework] the page of window `%s` closed it\n", w->label_.c_str());
  gtk_widget_destroy(w->window);
  if (impl.config.automation) impl.owner->exit(0);
}

// The web process behind a page ended. Unless the application ended it, the page is loaded
// again (in a new process) so the window never stays blank; a page whose process ends again
// within a short while is left as it is rather than crash in a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto w = lock(data);
  if (!w || w->view != view) return;
  const char* what = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "went over its memory limit"
                         : "was ended by the application";
  std::fprintf(stderr, "[framework] the web process of window `%s` %s\n", w->label_.c_str(), what);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto now = std::chrono::steady_clock::now();
  if (w->last_recovery && now - *w->last_recovery < kRecoveryPause) {
    std::fprintf(stderr, "[framework] window `%s` is not loaded again so soon\n",
                 w->label_.c_str());
    return;
  }
  w->last_recovery = now;
  webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto w = lock(data);
  if (!w || w->view != view) return;
  if (event == WEBKIT_LOAD_STARTED) w->page_loaded = false;
}

// Only the application's own pages may be shown; links elsewhere are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kPagePrefix)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto w = lock(data);
  if (!w) return FALSE;
  w->impl_.handle_message(*w, message, reply);
  return TRUE;
}

// One pending answer to a page: replied once on the main thread. A call dropped without an
// answer (the application closing) still settles the page's promise.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> done{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

  void send(const CommandReply& answer) {
    if (done.exchange(true)) return;
    std::string text = (answer.ok ? "1" : "0") + answer.json;
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    auto deliver = [r, c, text] {
      JSCValue* value = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    post_to_main(std::move(deliver));
  }
  ~PendingReply() { send({false, json_string("the command ended without an answer")}); }
};

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const CommandReply& answer) {
  std::string text = (answer.ok ? "1" : "0") + answer.json;
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// ---- schemes --------------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, int code, const std::string& text) {
  GError* error =
      g_error_new_literal(g_quark_from_static_string("pavro-scheme"), code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void respond_bytes(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes,
                   const std::string& mime, const std::string& csp) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers given here replace the response's own: the type must be among them, or style
  // sheets (checked strictly under nosniff) are dropped.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kPagePrefix) || !impl->config.assets) {
    finish_with_error(request, 404, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = impl->config.assets->serve(path != nullptr && *path ? path : "/");
  if (!served) {
    finish_with_error(request, 404, served.error());
    return;
  }
  std::string csp = served->mime == "text/html" ? impl->config.content_security_policy : "";
  respond_bytes(request, std::move(served->bytes), served->mime, csp);
}

// asset://localhost/<percent-encoded absolute path>, answered only inside the scopes.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr || !std::string_view(page).starts_with(kPagePrefix)) {
    finish_with_error(request, 403, "forbidden");
    return;
  }
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view prefix = "asset://localhost/";
  if (!uri.starts_with(prefix)) {
    finish_with_error(request, 403, "forbidden");
    return;
  }
  std::string_view encoded = uri.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto decoded = percent_decode(encoded);
  if (!decoded) {
    finish_with_error(request, 400, decoded.error());
    return;
  }
  auto file = impl->scopes.resolve(*decoded);
  if (!file) {
    finish_with_error(request, file.error() == "forbidden" ? 403 : 404, file.error());
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    finish_with_error(request, 404, "not found");
    return;
  }
  std::vector<std::uint8_t> bytes(contents, contents + length);
  g_free(contents);
  respond_bytes(request, std::move(bytes), std::string(mime_for(file->string())), "");
}

// ---- menus ----------------------------------------------------------------------------

struct MenuCallback {
  std::string id;
  MenuEventHandler handler;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* cb = static_cast<MenuCallback*>(data);
  if (cb->handler) cb->handler(cb->id);
}

void drop_menu_callback(gpointer data, GClosure*) { delete static_cast<MenuCallback*>(data); }

GtkWidget* build_gtk_menu(const std::vector<MenuItem>& items, const MenuEventHandler& handler,
                          GtkApp* owner) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                  build_gtk_menu(item.items, handler, owner));
        break;
      case MenuItem::Kind::Quit:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        g_signal_connect_swapped(
            widget, "activate",
            G_CALLBACK(+[](gpointer app) { static_cast<GtkApp*>(app)->exit(0); }), owner);
        break;
      default:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.id.empty()) {
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_activate),
                            new MenuCallback{item.id, handler}, drop_menu_callback,
                            GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  return menu;
}

// Without a window manager nothing keeps always-on-top windows above the others: raise
// them now and then.
gboolean raise_on_top_windows(gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  GdkScreen* screen = gdk_screen_get_default();
  if (GDK_IS_X11_SCREEN(screen) &&
      gdk_x11_screen_supports_net_wm_hint(screen,
                                          gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"))) {
    return G_SOURCE_CONTINUE;
  }
  std::vector<std::shared_ptr<GtkWindowHandle>> windows;
  {
    std::lock_guard guard(impl->mutex);
    for (auto& [label, w] : impl->windows) windows.push_back(w);
  }
  for (auto& w : windows) {
    if (w->always_on_top && w->window != nullptr && gtk_widget_get_visible(w->window)) {
      if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_raise(gdk);
    }
  }
  return G_SOURCE_CONTINUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

}  // namespace

// ---- the application ------------------------------------------------------------------

Result<std::shared_ptr<Window>> GtkApp::Impl::make_window(const WindowAttributes& a) {
  {
    std::lock_guard guard(mutex);
    if (windows.contains(a.label)) {
      return std::unexpected("a window labelled `" + a.label + "` already exists");
    }
  }
  auto handle = std::make_shared<GtkWindowHandle>(*this, a.label);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  handle->window = win;
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, a.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(a.width), static_cast<int>(a.height));
  gtk_window_set_resizable(gw, a.resizable);
  gtk_window_set_decorated(gw, a.decorations);
  gtk_window_set_keep_above(gw, a.always_on_top);
  handle->always_on_top = a.always_on_top;
  gtk_window_set_accept_focus(gw, a.focusable);
  gtk_window_set_focus_on_map(gw, a.focusable);
  gtk_window_set_skip_taskbar_hint(gw, a.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, a.skip_taskbar);
  if (!a.resizable) {
    gtk_widget_set_size_request(win, static_cast<int>(a.width), static_cast<int>(a.height));
  }
  if (a.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
      gtk_widget_set_visual(win, visual);
    }
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pavro", nullptr);
  auto ref = [&] { return new WindowRef{handle}; };
  g_signal_connect_data(content, "script-message-with-reply-received::pavro",
                        G_CALLBACK(on_script_message), ref(), drop_ref, GConnectFlags{});
  // Every page of the application runs in one web process: a view made beside another
  // shares its process (and whether automation controls it), and keeps its own content
  // manager, so its own message handler.
  WebKitWebView* related = nullptr;
  {
    std::lock_guard guard(mutex);
    for (auto& [label, other] : windows) {
      if (other->view != nullptr) related = other->view;
    }
  }
  auto* view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         content, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                         content, "is-controlled-by-automation",
                         static_cast<gboolean>(config.automation), nullptr));
  g_object_unref(content);
  handle->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  Rgba background =
      a.background_color.value_or(a.transparent ? kTransparent : Rgba{255, 255, 255, 255});
  GdkRGBA rgba{background.r / 255.0, background.g / 255.0, background.b / 255.0,
               background.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr, nullptr,
                        GConnectFlags{});
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "configure-event", G_CALLBACK(on_configure), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "focus-in-event", G_CALLBACK(on_focus_in), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "map-event", G_CALLBACK(on_map), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(win, "focus-out-event", G_CALLBACK(on_focus_out), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "delete-event", G_CALLBACK(on_delete), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "realize", G_CALLBACK(on_realize), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(win, "notify::scale-factor", G_CALLBACK(on_scale), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), ref(), drop_ref, GConnectFlags{});

  {
    std::lock_guard guard(mutex);
    windows.emplace(a.label, handle);
  }
  std::string url(kPagePrefix);
  url += a.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (a.visible) gtk_widget_show(win);
  return std::shared_ptr<Window>(handle);
}

void GtkApp::Impl::handle_message(GtkWindowHandle& window, JSCValue* message,
                                  WebKitScriptMessageReply* reply) {
  window.page_ready();
  if (!jsc_value_is_string(message)) {
    reply_now(reply, message, {false, json_string("malformed command message")});
    return;
  }
  gchar* raw = jsc_value_to_string(message);
  auto parsed = parse_command_message(raw, message_budget);
  g_free(raw);
  if (!parsed) {
    reply_now(reply, message, {false, json_string(parsed.error())});
    return;
  }
  std::string& name = parsed->name;
  const char* page = window.view != nullptr ? webkit_web_view_get_uri(window.view) : nullptr;
  std::string origin = origin_of(page != nullptr ? page : "");

  if (name.starts_with("plugin:")) {
    if (origin != kAppOrigin) {
      reply_now(reply, message, {false, json_string("command " + name + " not allowed")});
      return;
    }
    static const nlohmann::json no_args = nlohmann::json::object();
    reply_now(reply, message, handle_plugin(window, name, parsed->args ? *parsed->args : no_args));
    return;
  }

  CommandCall call;
  call.name = name;
  call.args = std::move(parsed->args);
  call.window_label = window.label_;
  call.origin = origin;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  call.respond = [pending](CommandReply answer) { pending->send(answer); };
  bool handled = commands ? commands(call) : false;
  if (!handled) pending->send({false, json_string(command_not_found(name))});
}

CommandReply GtkApp::Impl::handle_plugin(GtkWindowHandle& w, const std::string& name,
                                         const nlohmann::json& args) {
  auto size_json = [](PhysicalSize z) {
    return nlohmann::json{{"width", z.width}, {"height", z.height}};
  };
  auto answer = [&]<class T>(const Result<T>& result, auto to_json) -> CommandReply {
    if (!result) return {false, json_string(result.error())};
    return {true, to_json(*result).dump()};
  };
  if (!is_host_command(name)) return {false, json_string("command " + name + " not allowed")};
  if (name == "plugin:window|minimize") {
    gtk_window_iconify(w.gwin());
    return {true, "null"};
  }
  if (name == "plugin:window|set_decorations" || name == "plugin:window|set_shadow") {
    auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) {
      return {false, json_string("invalid args `value` for command " + name + ": a boolean")};
    }
    auto done = name == "plugin:window|set_shadow" ? w.set_shadow(value->get<bool>())
                                                   : w.set_decorations(value->get<bool>());
    return done ? CommandReply{true, "null"} : CommandReply{false, json_string(done.error())};
  }
  if (name == "plugin:window|hide") {
    gtk_widget_hide(w.window);
    return {true, "null"};
  }
  if (name == "plugin:window|close") {
    gtk_window_close(w.gwin());
    return {true, "null"};
  }
  if (name == "plugin:window|set_size") {
    int width = args.value("width", 0), height = args.value("height", 0);
    if (width <= 0 || height <= 0) return {false, json_string("invalid size")};
    height = fit_to_work_area(w.gwin(), height);
    gtk_widget_set_size_request(w.window, width, height);
    gtk_window_resize(w.gwin(), width, height);
    return {true, "null"};
  }
  // Kept above other windows while a run that raises other windows goes on.
  if (name == "plugin:window|set_always_on_top") {
    bool on_top = args.value("value", false);
    w.always_on_top = on_top;
    gtk_window_set_keep_above(w.gwin(), on_top);
    return {true, "null"};
  }
  if (name == "plugin:window|start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.gwin(), 1, x, y, GDK_CURRENT_TIME);
    return {true, "null"};
  }
  if (name == "plugin:window|scale_factor") return {true, std::to_string(w.scale())};
  // The outer answers are the window manager's frame, as the window's own outer_* give.
  if (name == "plugin:window|outer_position") {
    return answer(w.outer_position(), [](PhysicalPosition p) {
      return nlohmann::json{{"x", p.x}, {"y", p.y}};
    });
  }
  if (name == "plugin:window|outer_size") return answer(w.outer_size(), size_json);
  if (name == "plugin:window|inner_position") {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_get_origin(gdk, &x, &y);
    return {true, nlohmann::json{{"x", x * w.scale()}, {"y", y * w.scale()}}.dump()};
  }
  if (name == "plugin:window|inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w.gwin(), &width, &height);
    return {true, size_json({static_cast<std::uint32_t>(width * w.scale()),
                             static_cast<std::uint32_t>(height * w.scale())})
                      .dump()};
  }
  if (name == "plugin:window|is_visible") {
    return {true, gtk_widget_get_visible(w.window) ? "true" : "false"};
  }
  if (name == "plugin:app|version") return {true, json_string(build_version())};
  // The per-user data folder, where pages find the template files they show.
  if (name == "plugin:path|app_data_dir") {
    auto dir = owner->app_data_dir();
    if (!dir || dir->empty()) return {false, json_string("no data folder")};
    return {true, json_string(dir->string())};
  }
  if (name == "plugin:app|name") return {true, json_string(kAppName)};
  return {false, json_string("command " + name + " not allowed")};
}

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  auto w = impl->find("new");
  if (!w || w->view == nullptr) return nullptr;
  return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAppName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

GtkApp::GtkApp(GtkAppConfig config, UserDirs dirs, std::shared_ptr<GlobalShortcuts> shortcuts)
    : impl_(std::make_unique<Impl>()), dirs_(std::move(dirs)), shortcuts_(std::move(shortcuts)) {
  impl_->owner = this;
  // The web view keeps the pages' storage (the recordings among it) in the data folder and
  // its caches in the cache folder: the user's alone, also what an earlier version left open.
  for (const auto* dir : {&dirs_.data, &dirs_.cache}) {
    if (*dir) make_private(**dir);
  }
  impl_->scopes = AssetScopes(config.asset_scopes);
  impl_->config = std::move(config);
  WebKitWebContext* context = webkit_web_context_get_default();
  impl_->context = context;
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app,
                                         impl_.get(), nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {kAppScheme, kAssetScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  if (impl_->config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
  impl_->raise_timer = g_timeout_add(500, raise_on_top_windows, impl_.get());
  impl_->ripples = std::make_unique<RippleLayer>();
}

void GtkApp::click_ripple(PhysicalPosition at) {
  if (!impl_->exiting.load(std::memory_order_relaxed)) impl_->ripples->request(at);
}

GtkApp::RippleStats GtkApp::ripple_stats() const {
  auto s = impl_->ripples->stats();
  return {s.requested, s.shown};
}

GtkApp::~GtkApp() {
  if (impl_->raise_timer != 0) g_source_remove(impl_->raise_timer);
}

void GtkApp::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }
void GtkApp::set_message_budget(MessageBudget budget) { impl_->message_budget = std::move(budget); }
void GtkApp::set_menu_handler(MenuEventHandler handler) { impl_->on_menu = std::move(handler); }

int GtkApp::run(std::function<Result<void>()> setup) {
  // Interrupted or terminated (Ctrl+C in a terminal, a session ending): leave the main loop
  // so every window, grab and hook is released as on an ordinary exit.
  std::vector<guint> signal_sources;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          static_cast<GtkApp*>(app)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  post_to_main([this, setup = std::move(setup)] {
    for (const WindowAttributes& a : impl_->config.windows) {
      if (auto made = impl_->make_window(a); !made) {
        std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
        exit(1);
        return;
      }
    }
    if (auto done = setup(); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      exit(1);
    }
  });
  if (!impl_->exiting.load()) gtk_main();
  for (guint source : signal_sources) g_source_remove(source);
  return impl_->exit_code.load();
}

Result<void> GtkApp::emit(std::string_view event, const Json& payload) {
  std::string script = event_script(event, payload);
  auto send = [this, script] {
    std::vector<std::shared_ptr<GtkWindowHandle>> windows;
    {
      std::lock_guard guard(impl_->mutex);
      for (auto& [label, w] : impl_->windows) windows.push_back(w);
    }
    for (auto& w : windows) w->send_event(script);
  };
  impl_->now_or_post(std::move(send));
  impl_->deliver(event, payload);
  return {};
}

Result<void> GtkApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  auto w = impl_->find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  std::string script = event_script(event, payload);
  auto send = [w, script] { w->send_event(script); };
  impl_->now_or_post(std::move(send));
  impl_->deliver(event, payload);
  return {};
}

Result<ListenerId> GtkApp::listen_any(std::string_view event, EventHandler handler) {
  std::lock_guard guard(impl_->mutex);
  ListenerId id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::make_pair(std::string(event), std::move(handler)));
  return id;
}

GtkApp::EventStats GtkApp::event_stats() const {
  const EventCounters& c = *impl_->events;
  return {c.sent.load(),
          c.done.load(),
          c.failed.load(),
          c.max_pending.load(),
          c.total_latency_us.load(),
          c.max_latency_us.load()};
}

void GtkApp::unlisten(ListenerId id) {
  std::lock_guard guard(impl_->mutex);
  impl_->listeners.erase(id);
}

std::string GtkApp::package_version() const { return std::string(build_version()); }

Result<void> GtkApp::run_on_main_thread(MainThreadTask task) {
  if (impl_->exiting.load()) return std::unexpected(std::string("application is exiting"));
  post_to_main(std::move(task));
  return {};
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) { return impl_->find(label); }

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowAttributes& attributes) {
  return impl_->on_main<Result<std::shared_ptr<Window>>>(
      [this, attributes] { return impl_->make_window(attributes); });
}

Result<Menu> GtkApp::new_menu(std::vector<MenuItem> items) { return check_menu(std::move(items)); }

// X11 desktops have no application-wide menu bar: the menu is kept, and its items stay
// reachable through the tray and the pages.
Result<void> GtkApp::set_app_menu(const Menu& menu_bar) {
  std::lock_guard guard(impl_->mutex);
  impl_->app_menu = menu_bar;
  return {};
}

Result<void> GtkApp::create_tray(TrayAttributes attributes) {
  return impl_->on_main<Result<void>>([this, attributes = std::move(attributes)]() -> Result<void> {
    std::string id = attributes.id;
    AppIndicator* indicator =
        app_indicator_new(id.c_str(), "input-mouse", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
    app_indicator_set_title(indicator, attributes.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    GtkWidget* menu = build_gtk_menu(attributes.menu.items, attributes.on_menu, this);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    std::lock_guard guard(impl_->mutex);
    impl_->trays[id] = Impl::Tray{indicator, attributes.on_menu, attributes.on_icon};
    return {};
  });
}

bool GtkApp::has_tray(std::string_view id) {
  std::lock_guard guard(impl_->mutex);
  return impl_->trays.contains(id);
}

bool GtkApp::tray_shown(std::string_view id) {
  auto shown = impl_->on_main<Result<bool>>([this, key = std::string(id)]() -> Result<bool> {
    AppIndicator* indicator = nullptr;
    {
      std::lock_guard guard(impl_->mutex);
      auto it = impl_->trays.find(key);
      if (it != impl_->trays.end()) indicator = it->second.indicator;
    }
    return indicator_shown(indicator);
  });
  return shown.value_or(false);
}

Result<void> GtkApp::set_tray_menu(std::string_view id, const Menu& menu) {
  return impl_->on_main<Result<void>>([this, key = std::string(id), menu]() -> Result<void> {
    AppIndicator* indicator = nullptr;
    MenuEventHandler handler;
    {
      std::lock_guard guard(impl_->mutex);
      auto it = impl_->trays.find(key);
      if (it == impl_->trays.end()) return std::unexpected("no tray icon `" + key + "`");
      indicator = it->second.indicator;
      handler = it->second.on_menu;
    }
    app_indicator_set_menu(indicator, GTK_MENU(build_gtk_menu(menu.items, handler, this)));
    return {};
  });
}

void GtkApp::exit(int code) {
  if (impl_->exiting.exchange(true)) return;
  impl_->exit_code.store(code);
  post_to_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

std::string page_security_policy(const std::vector<std::string>& connect_origins) {
  std::string connect = "'self'";
  for (const std::string& origin : connect_origins) {
    constexpr std::string_view scheme = "https://";
    if (!origin.starts_with(scheme) || origin.size() == scheme.size()) continue;
    const bool plain = std::all_of(origin.begin() + scheme.size(), origin.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':';
    });
    if (plain) connect += " " + origin;
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: data:; connect-src " +
         connect + "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

std::shared_ptr<GtkApp> make_gtk_app(GtkAppConfig config, UserDirs dirs,
                                     std::shared_ptr<GlobalShortcuts> shortcuts, int* argc,
                                     char*** argv, std::string* error) {
  if (!gtk_init_check(argc, argv)) {
    if (error != nullptr) *error = "cannot open the display";
    return nullptr;
  }
  return std::make_shared<GtkApp>(std::move(config), std::move(dirs), std::move(shortcuts));
}

}  // namespace framework::gtk
