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
// tool ran (not on a stop), and sends "click_fx" after a successful click.
StepResult<void> execute_click(RunContext& run, const AttemptContext& ctx, std::int32_t x,
                               std::int32_t y, const std::optional<ChosenCandidate>& chosen);

// The reference trimmed of white space; InvalidInput "TARGET_SPEC_MISSING" when blank.
StepResult<std::string> resolve_template_ref(std::string_view ref);

// {"attempt", "retry_count", "fallback_stage"} put into `payload`.
void put_context(Json& payload, const AttemptContext& ctx);

}  // namespace runtime::orchestrator
