// The error with which a step or a run of the find-and-click runtime fails.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// Codes of the runtime's own: a run given no target to find, and a run that ended in an
// unexpected failure of its own thread.
inline constexpr std::string_view kTargetSpecMissing = "TARGET_SPEC_MISSING";
inline constexpr std::string_view kRuntimeInternalError = "RUNTIME_INTERNAL_ERROR";

enum class RuntimeErrorKind {
  WindowGuardFailed,
  ScreenCaptureFailed,
  TemplateNotFound,
  LocateFailed,
  ToolDispatchFailed,
  MaxRetryExceeded,
  InvalidInput,
  StoppedByUser,
  MultiDecisionFailed,
  DecisionFailed,
};

// Every kind but StoppedByUser carries one text.
struct RuntimeError {
  RuntimeErrorKind kind = RuntimeErrorKind::InvalidInput;
  std::string text;

  static RuntimeError window_guard_failed(std::string t) {
    return {RuntimeErrorKind::WindowGuardFailed, std::move(t)};
  }
  static RuntimeError screen_capture_failed(std::string t) {
    return {RuntimeErrorKind::ScreenCaptureFailed, std::move(t)};
  }
  static RuntimeError template_not_found(std::string t) {
    return {RuntimeErrorKind::TemplateNotFound, std::move(t)};
  }
  static RuntimeError locate_failed(std::string t) {
    return {RuntimeErrorKind::LocateFailed, std::move(t)};
  }
  static RuntimeError tool_dispatch_failed(std::string t) {
    return {RuntimeErrorKind::ToolDispatchFailed, std::move(t)};
  }
  static RuntimeError max_retry_exceeded(std::string t) {
    return {RuntimeErrorKind::MaxRetryExceeded, std::move(t)};
  }
  static RuntimeError invalid_input(std::string t) {
    return {RuntimeErrorKind::InvalidInput, std::move(t)};
  }
  static RuntimeError stopped_by_user() { return {RuntimeErrorKind::StoppedByUser, {}}; }

  bool is_stop() const { return kind == RuntimeErrorKind::StoppedByUser; }

  // The human text: a fixed prefix followed by the carried text ("Stopped by user" alone).
  std::string display() const;

  friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
};

namespace orchestrator {

// The error code: "WINDOW_GUARD_FAILED", "MAX_RETRY_EXCEEDED", "STOPPED_BY_USER",
// "MULTI_DECISION_FAILED" or "DECISION_FAILED" for those kinds, the carried text otherwise.
std::string runtime_error_reason(const RuntimeError& e);

}  // namespace orchestrator
}  // namespace runtime
