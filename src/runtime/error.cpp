#include "runtime/error.h"

namespace runtime {

std::string RuntimeError::display() const {
  switch (kind) {
    case RuntimeErrorKind::WindowGuardFailed:
      return "Window guard failed: " + text;
    case RuntimeErrorKind::ScreenCaptureFailed:
      return "Screen capture failed: " + text;
    case RuntimeErrorKind::TemplateNotFound:
      return "Template not found: " + text;
    case RuntimeErrorKind::LocateFailed:
      return "Locate failed: " + text;
    case RuntimeErrorKind::ToolDispatchFailed:
      return "Tool dispatch failed: " + text;
    case RuntimeErrorKind::MaxRetryExceeded:
      return "Max retry exceeded: " + text;
    case RuntimeErrorKind::InvalidInput:
      return "Invalid input: " + text;
    case RuntimeErrorKind::StoppedByUser:
      return "Stopped by user";
    case RuntimeErrorKind::MultiDecisionFailed:
      return "Multi-decision failed: " + text;
    case RuntimeErrorKind::DecisionFailed:
      return "Decision failed: " + text;
  }
  return text;
}

namespace orchestrator {

std::string runtime_error_reason(const RuntimeError& e) {
  switch (e.kind) {
    case RuntimeErrorKind::WindowGuardFailed:
      return "WINDOW_GUARD_FAILED";
    case RuntimeErrorKind::MaxRetryExceeded:
      return "MAX_RETRY_EXCEEDED";
    case RuntimeErrorKind::StoppedByUser:
      return "STOPPED_BY_USER";
    case RuntimeErrorKind::MultiDecisionFailed:
      return "MULTI_DECISION_FAILED";
    case RuntimeErrorKind::DecisionFailed:
      return "DECISION_FAILED";
    default:
      return e.text;
  }
}

}  // namespace orchestrator
}  // namespace runtime
