// Pages: the web views' side of the windows. Command messages from a page are parsed and
// answered (the host's own window, path and app commands here, the others by the shell's
// command handler); events go to the pages as scripts, held while a page loads and counted
// for the benchmarks; only the application's own pages may be shown, and a page whose web
// process ends is loaded again. Also the automation session a WebDriver service starts.
#include <cstdio>

#include "framework/app_info.h"
#include "framework/gtk/desktop.h"
#include "framework/gtk/gtk_app_internal.h"

namespace framework::gtk {

namespace {

// "scheme://host" of a URI, or "" when it has none.
std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto host_end = uri.find('/', scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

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

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  auto w = impl->find("new");
  if (!w || w->view == nullptr) return nullptr;
  return w->view;
}

}  // namespace

std::string event_script(std::string_view event, const Json& payload) {
  return "window.__PAVRO__&&window.__PAVRO__.event(" + json_string(event) + "," +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

void GtkWindowHandle::page_ready() {
  if (page_loaded || view == nullptr) return;
  page_loaded = true;
  auto held = std::move(held_events);
  held_events.clear();
  for (const std::string& script : held) send_event_script(view, script, impl_.events);
}

void GtkWindowHandle::send_event(const std::string& script) {
  if (view == nullptr) return;
  if (page_loaded) {
    send_event_script(view, script, impl_.events);
    return;
  }
  constexpr std::size_t kMaxHeld = 64;
  if (held_events.size() >= kMaxHeld) held_events.erase(held_events.begin());
  held_events.push_back(script);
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
// within a short while is left as it is rather than crash in a loop, and loaded again when its
// window is next shown. Events sent meanwhile wait for the new page. The window's handler
// hears of it, so that a window the user cannot see through or click past any more (a
// full-screen overlay) is taken away.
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
  w->page_loaded = false;
  w->page_dead = true;
  const auto now = std::chrono::steady_clock::now();
  if (w->last_recovery && now - *w->last_recovery < kRecoveryPause) {
    std::fprintf(stderr, "[framework] window `%s` is not loaded again so soon\n",
                 w->label_.c_str());
  } else {
    w->reload_dead_page();
  }
  w->fire(WindowEvent::PageEnded);
}

void GtkWindowHandle::reload_dead_page() {
  if (!page_dead || view == nullptr) return;
  page_dead = false;
  last_recovery = std::chrono::steady_clock::now();
  webkit_web_view_reload(view);
}

// WebKit marks a page unresponsive when its process has not answered the input or a message
// given to it for a few seconds.
void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
  auto w = lock(data);
  if (!w || w->view == nullptr) return;
  if (!webkit_web_view_get_is_web_process_responsive(w->view)) {
    std::fprintf(stderr, "[framework] the page of window `%s` stopped answering\n",
                 w->label_.c_str());
    w->fire(WindowEvent::PageUnresponsive);
  }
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
    w.hide_in_place();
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
    if (on_top) w.impl_.watch_on_top_windows();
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

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAppName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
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

}  // namespace framework::gtk
