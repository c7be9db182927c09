// Program entry: the mock trace mode, or the desktop application.
#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/global_shortcuts.h"
#include "framework/gtk/gtk_app.h"
#include "framework/user_dirs.h"
#include "hotkey/actions.h"
#include "hotkey/registration.h"
#include "main/commands.h"
#include "main/dispatcher.h"
#include "main/main_window.h"
#include "main/menus.h"
#include "main/shell.h"
#include "main/startup.h"
#include "platform/select.h"
#include "screen/capture.h"
#include "trace/mock.h"

// The embedded front end (generated at build time).
std::span<const framework::EmbeddedAsset> pavro_ui_assets();

namespace {

constexpr int kStartFailure = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void print_err(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int run_mock_trace() {
  if (auto done = trace::run_mock_agent_trace_cli(); !done) {
    print_err("mock trace failed: " + done.error());
    return 1;
  }
  return 0;
}

// The static description the application starts from: its window, its pages and the
// folders pages may load files from.
struct Context {
  framework::gtk::GtkAppConfig config;
  std::string error;
};

void* build_context(void* data) {
  auto* context = static_cast<Context*>(data);
  auto assets = pavro_ui_assets();
  auto table = std::make_shared<framework::AssetTable>(assets);
  if (!table->serve("/new.html") || !table->serve("/index.html")) {
    context->error = "the embedded pages are missing or damaged";
    return nullptr;
  }
  context->config.assets = std::move(table);
  context->config.windows.push_back(shell::declared_main_window());
  context->config.content_security_policy =
      framework::gtk::page_security_policy({PAVRO_CHANGELOG_ORIGIN});
  framework::UserDirs dirs = framework::resolve_user_dirs();
  if (dirs.data) context->config.asset_scopes.push_back(*dirs.data / "templates");
  if (auto captures = screen::capture_folder()) context->config.asset_scopes.push_back(*captures);
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack. Answers the exit status on failure.
std::optional<int> make_context(Context& context) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, build_context, &context);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    print_err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
    return kStartFailure;
  }
  pthread_setname_np(thread, "context-build");
  pthread_join(thread, nullptr);
  if (!context.error.empty()) {
    print_err("error: the generated context failed during creation: " + context.error);
    return kStartFailure;
  }
  return std::nullopt;
}

bool started_for_automation(std::span<const std::string_view> args) {
  for (auto arg : args) {
    if (arg == "--automation") return true;
  }
  return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  if (trace::trace_mock_requested(args)) return run_mock_trace();

  Context context;
  context.config.automation = started_for_automation(args);
  if (auto failed = make_context(context)) return *failed;

  framework::UserDirs dirs = framework::resolve_user_dirs();
  // A second launch hands over to the running instance and ends; a session started by a
  // WebDriver service always runs its own.
  std::unique_ptr<framework::gtk::SingleInstance> instance;
  if (dirs.config) {
    instance = std::make_unique<framework::gtk::SingleInstance>(
        framework::gtk::SingleInstance::name_for(*dirs.config));
    if (!context.config.automation && instance->hand_off()) return 0;
  }

  auto selected = platform::select_platform();
  if (!selected) {
    print_err("error: the application cannot be built: " + selected.error());
    return kStartFailure;
  }
  std::shared_ptr<platform::Platform> platform(std::move(selected->platform));
  // Installed only while main runs: the X11 back end must go before the static destructors.
  platform::ScopedPlatform installed(platform);

  g_set_prgname("pavro");
  std::string error;
  auto shortcuts = std::make_shared<framework::PlatformGlobalShortcuts>(platform->hotkeys());
  auto app = framework::gtk::make_gtk_app(std::move(context.config), dirs, shortcuts, &argc, &argv,
                                          &error);
  if (!app) {
    print_err("error: the application cannot be built: " + error);
    return kStartFailure;
  }

  shell::Shell::Options options;
  options.platform = platform;
  shell::Shell* current = nullptr;
  options.hotkeys.register_hotkeys = [&current](framework::AppHandle&) {
    hotkey::register_hotkeys({current->app_shared(), *current->click(), *current->recorder()});
  };
  options.hotkeys.set_active_window = [](framework::AppHandle&) { hotkey::set_active_window(); };
  shell::Shell shell(app, std::move(options));
  current = &shell;
  shell::Dispatcher dispatcher(shell, shell::application_commands());
  app->set_command_handler([&](framework::CommandCall& call) { return dispatcher.dispatch(call); });
  app->set_menu_handler([&](std::string_view id) { shell::on_app_menu_event(shell, id); });
  if (instance) {
    if (auto listening = instance->listen([&] { shell::on_second_instance(shell); }); !listening) {
      print_err("[Backend] single-instance guard unavailable: " + listening.error());
    }
  }
  return app->run([&] { return shell::setup(shell); });
}
