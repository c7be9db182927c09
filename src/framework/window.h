// A window of the application, addressed by its label. Operations are carried out on the
// main thread by the framework; they may be called from any thread and each reports success
// or an error text. A window that has been destroyed answers every operation with an error.
#pragma once

#include <string>
#include <string_view>

#include "framework/result.h"

namespace framework {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Sends an event through this window's handle. Like AppHandle::emit it reaches every
  // window of the application; a payload meant for one window names it itself.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  // Leaves the window out of the task bar and the window switcher (true) or puts it back.
  virtual Result<void> set_skip_taskbar(bool skip) = 0;
};

}  // namespace framework
