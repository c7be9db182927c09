// Program entry: the mock trace mode, or the desktop application.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app_info.h"
#include "framework/assets.h"
#include "framework/global_shortcuts.h"
#include "framework/gtk/gtk_app.h"
#include "framework/private_files.h"
#include "framework/single_instance.h"
#include "framework/user_dirs.h"
#include "hotkey/service.h"
#include "platform/select.h"
#include "runtime/commands.h"
#include "screen/capture.h"
#include "shell/commands.h"
#include "shell/dispatcher.h"
#include "shell/main_window.h"
#include "shell/menus.h"
#include "shell/shell.h"
#include "shell/startup.h"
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

constexpr std::string_view kUsage =
    "usage: pavro [--help | --version | --trace-mock]\n"
    "Pavro, a desktop auto-clicker: clicks at the pointer or a chosen point, finds and clicks\n"
    "an image captured from the screen, records and replays mouse and keyboard input.\n"
    "Started without options it opens its toolbar (one instance per user; a second start\n"
    "shows the first one's window).\n"
    "\n"
    "options:\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --trace-mock  write a demonstration trace of a run to ./logs and exit\n"
    "\n"
    "environment:\n"
    "  TRACE_EVENT_LOG=1  print every step of a run to standard error\n";

// "--help" and "--version" answer on standard output and end the process with 0 before
// anything of the application starts, so they need no display. None for other arguments.
std::optional<int> answer_information_switch(std::span<const std::string_view> args) {
  for (std::string_view arg : args.subspan(args.empty() ? 0 : 1)) {
    std::string text;
    if (arg == "--help" || arg == "-h")
      text = kUsage;
    else if (arg == "--version")
      text = "pavro " + std::string(framework::build_version()) + "\n";
    else
      continue;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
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

// How long a launch waits for the running instance to take it while that one is starting.
constexpr std::chrono::seconds kHandOffWait{10};

// Makes this process the one instance for the user's settings folder, or hands the launch
// to the running one. Answers the exit status when this process must end: 0 after a
// hand-off, 1 when the running instance does not take it. A session started for automation
// never hands off: it runs on its own, and takes later launches only when it is the first.
std::optional<int> take_instance(const framework::UserDirs& dirs, bool automation,
                                 std::unique_ptr<framework::SingleInstance>& instance) {
  if (!dirs.config) return std::nullopt;
  auto unavailable = [](const std::string& error) {
    print_err("[Backend] single-instance guard unavailable: " + error);
    return std::nullopt;
  };
  auto folder = framework::SingleInstance::folder_for(dirs);
  if (!folder) return unavailable(folder.error());
  auto guard = std::make_unique<framework::SingleInstance>(
      *folder, framework::SingleInstance::name_for(*dirs.config));
  auto claimed = guard->claim();
  if (!claimed) return unavailable(claimed.error());
  if (!*claimed && !automation) {
    auto outcome = guard->hand_off_or_claim(kHandOffWait);
    if (!outcome) {
      print_err("Pavro is already running, but it did not answer: " + outcome.error());
      return 1;
    }
    if (*outcome == framework::SingleInstance::Outcome::HandedOff) {
      std::puts("Pavro is already running: its window is shown.");
      return 0;
    }
    claimed = true;
  }
  if (*claimed) instance = std::move(guard);
  return std::nullopt;
}

bool started_for_automation(std::span<const std::string_view> args) {
  for (auto arg : args) {
    if (arg == "--automation") return true;
  }
  return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
}

// ---- ending on a signal ----
//
// The framework leaves its main loop on SIGINT, SIGTERM and SIGHUP. Beside that, the
// application stops every run at once on such a signal and stores a recording in progress
// whole (from a thread of its own, woken by the handler through a pipe, so a busy main loop
// does not hold the stop back and no work runs in the handler), and ends the process if the
// orderly exit has not done so within a bound that starts once the recording is stored: the
// session that sent the signal expects it gone.

constexpr auto kExitBound = std::chrono::milliseconds(1700);
int exit_signal_pipe[2] = {-1, -1};
// The shell the watch stops runs of; null once main is past it.
std::mutex watched_mu;
shell::Shell* watched_shell = nullptr;
struct sigaction chained[NSIG];

void on_exit_signal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  (void)!write(exit_signal_pipe[1], &byte, 1);
  errno = saved;
  const struct sigaction& next = chained[signal];
  if (next.sa_flags & SA_SIGINFO) {
    if (next.sa_sigaction) next.sa_sigaction(signal, info, context);
  } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler) {
    next.sa_handler(signal);
  }
}

// Installs the watch on top of the framework's own handlers (so call it once those exist).
void watch_exit_signals(shell::Shell& shell) {
  if (exit_signal_pipe[0] >= 0 || pipe2(exit_signal_pipe, O_CLOEXEC) != 0) return;
  {
    std::lock_guard lock(watched_mu);
    watched_shell = &shell;
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_sigaction = on_exit_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &chained[signal]);
  }
  std::thread([] {
    char byte = 0;
    while (read(exit_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(watched_mu);
      if (watched_shell) shell::stop_runs_for_exit(*watched_shell);
    }
    std::this_thread::sleep_for(kExitBound);
    print_err("[Backend] the application did not end within its bound after a signal; ending now");
    _exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  if (auto answered = answer_information_switch(args)) return *answered;
  if (trace::trace_mock_requested(args)) return run_mock_trace();
  // Settings, recordings, logs and captures are the user's alone; so is all the web view
  // stores, written by the processes it starts.
  framework::create_private_files();

  Context context;
  context.config.automation = started_for_automation(args);
  if (auto failed = make_context(context)) return *failed;

  framework::UserDirs dirs = framework::resolve_user_dirs();
  std::unique_ptr<framework::SingleInstance> instance;
  if (auto ended = take_instance(dirs, context.config.automation, instance)) return *ended;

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
    current->hotkey_service().register_hotkeys(
        {current->app_shared(), *current->click(), *current->recorder()});
  };
  options.hotkeys.set_active_window = [&current](framework::AppHandle&) {
    current->hotkey_service().set_active_window();
  };
  shell::Shell shell(app, std::move(options));
  current = &shell;
  shell::Dispatcher& dispatcher = shell.install_commands(shell::application_commands());
  app->set_command_handler([&](framework::CommandCall& call) { return dispatcher.dispatch(call); });
  app->set_message_budget([&](std::string_view name) { return dispatcher.message_budget(name); });
  app->set_menu_handler([&](std::string_view id) { shell::on_app_menu_event(shell, id); });
  std::function<void()> on_launch = [&] {
    if (instance->accept_launch()) shell::on_second_instance(shell);
  };
  guint launch_watch = 0;
  if (instance) {
    launch_watch = g_unix_fd_add(
        instance->listen_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        &on_launch);
  }
  const int status = app->run([&] {
    auto done = shell::setup(shell);
    watch_exit_signals(shell);
    return done;
  });
  // Nothing goes on clicking, finding or replaying while the application winds down; a
  // find-and-click task gets a moment to end before the process does.
  {
    std::lock_guard lock(watched_mu);
    shell::stop_runs_for_exit(shell);
    watched_shell = nullptr;
  }
  (void)runtime::process_task_runner().wait_idle(std::chrono::milliseconds(1000));
  if (launch_watch != 0) g_source_remove(launch_watch);
  return status;
}
