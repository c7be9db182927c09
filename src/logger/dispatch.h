// Where log events go: a dispatcher filters an event by level and target, formats its line on
// the calling thread and queues the line to its writer.
//
// Each thread sends its events to the first of: its own default (set_thread_default), the
// process override (tests only), the process-wide default (set_global_default). With none of
// them an event is discarded.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/field.h"
#include "logger/result.h"
#include "logger/writer.h"

namespace logger {

// Targets of the windowing layer below the web-view framework (GLib log domains); these and
// every target that begins with one of them are written at ERROR only.
inline constexpr std::string_view kWindowingTargets[] = {"Gdk", "Gtk"};

// Most verbose level written, per target prefix; the longest matching prefix decides.
class LevelFilter {
 public:
  struct Directive {
    std::string target_prefix;
    Level max_level;
  };

  LevelFilter(Level default_max, std::vector<Directive> directives);

  // INFO for every target, ERROR for the windowing layer's targets.
  static LevelFilter standard();

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any target can pass.
  Level max_level() const;

 private:
  Level default_max_;
  std::vector<Directive> directives_;
};

class Dispatcher {
 public:
  Dispatcher(LevelFilter filter, std::shared_ptr<LogWriter> writer, Clock clock = {});

  bool enabled(Level level, std::string_view target) const {
    return filter_.enabled(level, target);
  }

  // Filters, formats (into a per-thread buffer) and queues one line; a line that cannot be
  // formatted or queued is dropped.
  void dispatch(Level level, std::string_view target, std::string_view message,
                std::span<const Field> fields) const;

  const LevelFilter& filter() const { return filter_; }
  LogWriter& writer() const { return *writer_; }

 private:
  LevelFilter filter_;
  std::shared_ptr<LogWriter> writer_;
  Clock clock_;
};

// Installs the process-wide default; it stays installed until the process ends. Fails when a
// default has already been installed.
Result<void> set_global_default(std::shared_ptr<Dispatcher> dispatcher);

// Keeps a dispatcher installed as the calling thread's default; dropping it (on the same
// thread) restores the previous one.
class DefaultGuard {
 public:
  explicit DefaultGuard(std::shared_ptr<Dispatcher> dispatcher);
  DefaultGuard(DefaultGuard&& other) noexcept;
  DefaultGuard& operator=(DefaultGuard&&) = delete;
  DefaultGuard(const DefaultGuard&) = delete;
  ~DefaultGuard();

 private:
  std::shared_ptr<Dispatcher> dispatcher_;
  const Dispatcher* previous_ = nullptr;
  bool active_ = false;
};

// Installs `dispatcher` for the calling thread.
DefaultGuard set_thread_default(std::shared_ptr<Dispatcher> dispatcher);

// For tests: sends the events of every thread without a thread default to `dispatcher` until
// the guard is dropped. Dispatchers installed this way are kept until the process ends, so a
// thread still logging when the guard goes away is never left with a dangling destination.
class ProcessOverrideGuard {
 public:
  explicit ProcessOverrideGuard(std::shared_ptr<Dispatcher> dispatcher);
  ProcessOverrideGuard(const ProcessOverrideGuard&) = delete;
  ProcessOverrideGuard& operator=(const ProcessOverrideGuard&) = delete;
  ~ProcessOverrideGuard();

 private:
  const Dispatcher* previous_;
};

// Holds back the log lines the calling thread writes while it is in force, so that its owner
// can decide afterwards whether they are worth keeping: a loop that repeats the same work
// many times a second writes the lines of a round only when the round differs from the one
// before. Lines are filtered and formatted as ever; only their queueing waits. Holds nest:
// the innermost one in force on a thread takes the lines.
class LineHold {
 public:
  LineHold();
  LineHold(const LineHold&) = delete;
  LineHold& operator=(const LineHold&) = delete;
  // Ends the hold and queues what it still holds.
  ~LineHold();

  // Lines written from now on go straight to their destination again; what is held stays.
  void end();
  // Queues the held lines, in the order they were written.
  void release();
  // Forgets the held lines.
  void discard();

  std::size_t lines() const { return lines_.size(); }
  std::size_t bytes() const { return bytes_; }

  // Called by the dispatcher: takes a finished line for `to`.
  void hold(const Dispatcher* to, std::string_view line);

 private:
  LineHold* previous_ = nullptr;
  bool active_ = false;
  std::vector<std::pair<const Dispatcher*, std::string>> lines_;
  std::size_t bytes_ = 0;
};

// The calling thread's current destination, or null.
const Dispatcher* current_dispatcher();

// Whether an event of `level` from `target` would be written on this thread.
bool enabled(Level level, std::string_view target);

// Writes one event on this thread's destination: `message` is the human text (the field
// "message"), `fields` the event's other fields in the order the event declares them.
void log_event(Level level, std::string_view target, std::string_view message,
               std::span<const Field> fields);
inline void log_event(Level level, std::string_view target, std::string_view message,
                      std::initializer_list<Field> fields) {
  log_event(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace logger
