// The application: making it (the schemes, the automation hook, the ripple layer), its main
// loop and exit, the events sent to the pages and the back end's own listeners, and running
// work on the main thread. Windows, pages, schemes, menus and the tray live in the files
// beside this one (see gtk_app_internal.h).
#include "framework/gtk/gtk_app.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "framework/app_info.h"
#include "framework/gtk/gtk_app_internal.h"
#include "framework/private_files.h"

namespace framework::gtk {

namespace {

struct Posted {
  MainThreadTask task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->task) posted->task();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

void post_to_main(MainThreadTask task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(task)},
                             drop_posted);
}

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
  // WebKit watches the system's memory from this process, reading /proc/meminfo and the
  // cgroup's files every one to five seconds to warn its web processes of pressure: for
  // pages as small as ours, that poll costs more than everything else the idle application
  // does. Each web process still watches its own footprint. Read when the first web context
  // is made, so set before it (unless the user's environment says otherwise).
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The pages are composited with GL, but their tiles are painted by the CPU: on a software
  // GL driver (virtual machines, remote desktops) WebKit's GPU painting thread can crash the
  // web process inside the driver, and for pages this small the CPU paints them as fast.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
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
  if (impl_->composited_handler != 0) {
    g_signal_handler_disconnect(gdk_screen_get_default(), impl_->composited_handler);
  }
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

void GtkApp::exit(int code) {
  if (impl_->exiting.exchange(true)) return;
  impl_->exit_code.store(code);
  post_to_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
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
