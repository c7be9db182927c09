// The steps through which the runtime's loops act on the desktop: bring the target window
// to the front, read its rectangle, capture it with "read_screen", click with "click".
// Each reports itself as trace events and answers a value or a RuntimeError.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "runtime/run_context.h"
#include "runtime/types.h"

namespace runtime::orchestrator {

template <class T>
using StepResult = std::expected<T, RuntimeError>;

// The shared window identity of the tools, from the task's own (cache members copied from
// the window number and process id; require_foreground dropped).
pavro::config::WindowGuardSpec build_capture_window_guard(const types::WindowGuardSpec& guard);

// What find_target_window did: the remembered window is still there (or there is nothing to
// look up), another window of the same program was found for it, or none is left.
enum class WindowLookup { Kept, FoundAgain, Gone };

// When the window the run remembers is gone (its program restarted, or it was closed and
// opened again), finds the window of the same program, class and title as the window guard
// does, makes it the run's window (RunContext::window) and traces "window_found_again".
WindowLookup find_target_window(RunContext& run);

// The activation text of a target window that is gone and not found again.
inline constexpr std::string_view kWindowNotFound = "WINDOW_NOT_FOUND";

// Activates the task's window (when it has a number or a process id) and answers the
// "focus_window" record for the trace list. Failure: WindowGuardFailed
// ("WINDOW_ACTIVATE_FAILED:" + the activation's text).
StepResult<TraceEventRef> execute_focus_window(RunContext& run, const AttemptContext& ctx);

// The task window's rectangle; any failure is ScreenCaptureFailed "WINDOW_RECT_UNAVAILABLE".
StepResult<Rect> resolve_window_rect(RunContext& run);

// A capture of the read-screen step: the image and the screen rectangle it shows.
struct ScreenImage {
  std::string image_ref;
  // The captured rectangle as the tool answered it (its "region"), in screen points; absent
  // when the answer has none. It is smaller than what was asked for where the displays do
  // not show the window.
  std::optional<Rect> region;
  // The captured pixels, when the capture handed them over (a fresh capture does).
  std::shared_ptr<const platform::Image> pixels;

  // The frame the locate step maps the image's pixels onto: `asked` (the loop's own frame
  // for the rectangle `asked_screen` it had captured) while the capture shows that
  // rectangle, else the rectangle the capture shows, so that a located target is clicked
  // where it was seen.
  Rect locate_frame(const Rect& asked, const Rect& asked_screen) const;
};

// Captures the task's window (or `region` of it, relative to its origin) and answers the
// image. Appends its "read_screen" record before the tool runs.
StepResult<ScreenImage> execute_read_screen(RunContext& run, const AttemptContext& ctx,
                                            const std::optional<Rect>& region);

// Clicks the left button at a screen point. Appends its "execute_tool" record after the
// tool ran (not on a stop), and shows a click ripple after a successful click.
StepResult<void> execute_click(RunContext& run, const AttemptContext& ctx, std::int32_t x,
                               std::int32_t y, const std::optional<ChosenCandidate>& chosen);

// The reference trimmed of white space; InvalidInput "TARGET_SPEC_MISSING" when blank.
StepResult<std::string> resolve_template_ref(std::string_view ref);

// {"attempt", "retry_count", "fallback_stage"} put into `payload`.
void put_context(Json& payload, const AttemptContext& ctx);

}  // namespace runtime::orchestrator
