#include "logger/dispatch.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "logger/format.h"

namespace logger {
namespace {

std::atomic<const Dispatcher*> g_global{nullptr};
std::atomic<const Dispatcher*> g_override{nullptr};
thread_local const Dispatcher* t_default = nullptr;
thread_local LineHold* t_hold = nullptr;

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

// Owners of the dispatchers that were ever installed process-wide; kept for the process's
// lifetime so that raw pointers loaded by other threads stay valid.
std::vector<std::shared_ptr<Dispatcher>>& kept_dispatchers() {
  static auto* kept = new std::vector<std::shared_ptr<Dispatcher>>();
  return *kept;
}

struct ThreadFormatter {
  std::string line;
  JsonFieldsWithRaw fields;
};

ThreadFormatter& thread_formatter() {
  thread_local ThreadFormatter formatter;
  return formatter;
}

}  // namespace

// --- LevelFilter ----------------------------------------------------------------------------

LevelFilter::LevelFilter(Level default_max, std::vector<Directive> directives)
    : default_max_(default_max), directives_(std::move(directives)) {}

LevelFilter LevelFilter::standard() {
  std::vector<Directive> directives;
  for (std::string_view target : kWindowingTargets) {
    directives.push_back({std::string(target), Level::Error});
  }
  return LevelFilter(Level::Info, std::move(directives));
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
  Level max = default_max_;
  std::size_t best = 0;
  bool matched = false;
  for (const Directive& d : directives_) {
    if (target.starts_with(d.target_prefix) && (!matched || d.target_prefix.size() > best)) {
      max = d.max_level;
      best = d.target_prefix.size();
      matched = true;
    }
  }
  return level <= max;
}

Level LevelFilter::max_level() const {
  Level max = default_max_;
  for (const Directive& d : directives_) max = std::max(max, d.max_level);
  return max;
}

// --- Dispatcher -----------------------------------------------------------------------------

Dispatcher::Dispatcher(LevelFilter filter, std::shared_ptr<LogWriter> writer, Clock clock)
    : filter_(std::move(filter)), writer_(std::move(writer)), clock_(std::move(clock)) {}

void Dispatcher::dispatch(Level level, std::string_view target, std::string_view message,
                          std::span<const Field> fields) const {
  if (!filter_.enabled(level, target)) return;
  ThreadFormatter& f = thread_formatter();
  auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  if (!format_line(f.line, f.fields, now, level, message, fields)) return;
  if (t_hold != nullptr) {
    t_hold->hold(this, f.line);
    return;
  }
  writer_->push(f.line);
}

// --- LineHold -------------------------------------------------------------------------------

LineHold::LineHold() : previous_(t_hold), active_(true) { t_hold = this; }

LineHold::~LineHold() {
  end();
  release();
}

void LineHold::end() {
  if (!active_) return;
  active_ = false;
  // Holds end in the reverse order of their making; one that ends early leaves the chain
  // as it found it.
  if (t_hold == this) t_hold = previous_;
}

void LineHold::release() {
  for (auto& [to, line] : lines_) to->writer().push(line);
  discard();
}

void LineHold::discard() {
  lines_.clear();
  bytes_ = 0;
}

void LineHold::hold(const Dispatcher* to, std::string_view line) {
  lines_.emplace_back(to, std::string(line));
  bytes_ += line.size();
}

// --- Installation ---------------------------------------------------------------------------

Result<void> set_global_default(std::shared_ptr<Dispatcher> dispatcher) {
  std::lock_guard lock(install_mutex());
  if (g_global.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(std::string("a global default log destination has already been set"));
  }
  kept_dispatchers().push_back(dispatcher);
  g_global.store(dispatcher.get(), std::memory_order_release);
  // The process may end without dropping its LoggerHandle (exit from a command, say): the
  // lines queued by then still reach the file.
  std::atexit([] {
    if (const Dispatcher* d = g_global.load(std::memory_order_acquire)) d->writer().flush();
  });
  return {};
}

DefaultGuard::DefaultGuard(std::shared_ptr<Dispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)), previous_(t_default), active_(true) {
  t_default = dispatcher_.get();
}

DefaultGuard::DefaultGuard(DefaultGuard&& other) noexcept
    : dispatcher_(std::move(other.dispatcher_)),
      previous_(other.previous_),
      active_(other.active_) {
  other.active_ = false;
}

DefaultGuard::~DefaultGuard() {
  if (active_) t_default = previous_;
}

DefaultGuard set_thread_default(std::shared_ptr<Dispatcher> dispatcher) {
  return DefaultGuard(std::move(dispatcher));
}

ProcessOverrideGuard::ProcessOverrideGuard(std::shared_ptr<Dispatcher> dispatcher) {
  std::lock_guard lock(install_mutex());
  kept_dispatchers().push_back(dispatcher);
  previous_ = g_override.exchange(dispatcher.get());
}

ProcessOverrideGuard::~ProcessOverrideGuard() {
  std::lock_guard lock(install_mutex());
  g_override.store(previous_);
}

const Dispatcher* current_dispatcher() {
  if (t_default != nullptr) return t_default;
  if (const Dispatcher* d = g_override.load(std::memory_order_acquire)) return d;
  return g_global.load(std::memory_order_acquire);
}

bool enabled(Level level, std::string_view target) {
  const Dispatcher* d = current_dispatcher();
  return d != nullptr && d->enabled(level, target);
}

void log_event(Level level, std::string_view target, std::string_view message,
               std::span<const Field> fields) {
  if (const Dispatcher* d = current_dispatcher()) d->dispatch(level, target, message, fields);
}

}  // namespace logger
