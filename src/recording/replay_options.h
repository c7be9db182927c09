// Settings of the replay that the application (or a test) may change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/executor.h"

namespace recording {

using ExecutorFactory = std::function<std::unique_ptr<tools::ToolExecutor>(std::string session_id,
                                                                           std::uint64_t run_id)>;

struct ReplayOptions {
  // How long a replay waits for a focus request to be answered on the main thread.
  std::chrono::milliseconds focus_timeout{3000};
  // Builds the tool executors of a replay (its own, and one per focus request). Null:
  // tools::ToolExecutor over the recorder's platform.
  ExecutorFactory make_executor{};
  // Asks the application window with this label to take the keyboard focus; a missing
  // window is ignored. Null: the framework's window of that label is asked directly.
  std::function<void(std::string_view label)> focus_window_label{};
};

}  // namespace recording
