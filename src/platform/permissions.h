// The three permissions the system asks the user for: accessibility (posting input,
// controlling windows), screen recording (capturing the screen) and input monitoring
// (event taps).
#pragma once

#include <string_view>

namespace platform {

enum class Permission { accessibility, screen_recording, input_monitoring };

constexpr std::string_view to_string(Permission p) {
  switch (p) {
    case Permission::accessibility:
      return "accessibility";
    case Permission::screen_recording:
      return "screen_recording";
    case Permission::input_monitoring:
      return "input_monitoring";
  }
  return "unknown";
}

class Permissions {
 public:
  virtual ~Permissions() = default;

  // Whether the permission is granted now. Never asks the user.
  virtual bool check(Permission p) = 0;

  // Asks the system for the permission, which may show its prompt, and answers whether it
  // is granted at this moment (a prompt answered later does not change this answer).
  virtual bool request(Permission p) = 0;
};

}  // namespace platform
