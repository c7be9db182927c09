// Bringing an application and its windows to the front: activation of a running
// application by its process id, and the accessibility operations on an application
// element and its window elements (frontmost, windows, minimised, raise).
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

// An accessibility element: an application (window 0) or one of its windows.
struct AxElement {
  Pid pid = 0;
  WindowNumber window = 0;
  bool is_application() const { return window == 0; }
  friend bool operator==(const AxElement&, const AxElement&) = default;
};

// Failures of accessibility operations.
enum class AxError {
  not_trusted,            // the process may not use accessibility (permission missing)
  cannot_complete,        // the application did not answer
  invalid_element,        // the element no longer exists
  attribute_unsupported,  // the element has no such attribute
  action_unsupported,     // the element has no such action
  no_value,               // the attribute has no value
  failure,                // any other failure
};

constexpr std::string_view to_string(AxError e) {
  switch (e) {
    case AxError::not_trusted:
      return "not trusted";
    case AxError::cannot_complete:
      return "cannot complete";
    case AxError::invalid_element:
      return "invalid element";
    case AxError::attribute_unsupported:
      return "attribute unsupported";
    case AxError::action_unsupported:
      return "action unsupported";
    case AxError::no_value:
      return "no value";
    case AxError::failure:
      return "failure";
  }
  return "failure";
}

// The value of an application's windows attribute. It is normally a list of window
// elements; slots may be empty, and the value may not be a list at all.
struct AxWindows {
  bool is_list = true;
  std::vector<std::optional<AxElement>> elements{};
};

enum class ActivationError {
  no_application,  // no running application has that process id
  refused,         // the application exists but would not activate
};

class Activation {
 public:
  virtual ~Activation() = default;

  // Activates the running application with this process id, bringing all of its windows
  // to the front, ignoring other applications.
  virtual std::expected<void, ActivationError> activate_application(Pid pid) = 0;

  // The application element of a process; no value when none can be made.
  virtual std::optional<AxElement> ax_application(Pid pid) = 0;

  // The application's frontmost attribute.
  virtual std::expected<void, AxError> ax_set_frontmost(const AxElement& app, bool frontmost) = 0;

  // The application's windows attribute.
  virtual std::expected<AxWindows, AxError> ax_windows(const AxElement& app) = 0;

  // A window's minimised attribute.
  virtual std::expected<void, AxError> ax_set_minimized(const AxElement& window,
                                                        bool minimized) = 0;

  // A window's raise action.
  virtual std::expected<void, AxError> ax_raise(const AxElement& window) = 0;
};

}  // namespace platform
