#include "recording/replay_focus.h"

#include <condition_variable>
#include <mutex>

#include "base/text.h"
#include "tools/errors.h"

namespace recording {

namespace {

std::optional<std::uint64_t> non_negative_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> trimmed_text(const Json& data, std::string_view key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  const auto t = base::trim_unicode_space(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

tools::ToolResult failed(std::string_view code) {
  return tools::ToolResult::fail(std::string(code), 0);
}

}  // namespace

std::optional<EventWindowInfo> extract_event_window_info(const RecordedEvent& event) {
  if (!event.data || !event.data->is_object()) return std::nullopt;
  const Json& d = *event.data;
  EventWindowInfo info;
  if (auto it = d.find("window_hwnd"); it != d.end()) info.hwnd = non_negative_int(*it);
  if (auto it = d.find("window_pid"); it != d.end())
    if (auto p = non_negative_int(*it)) info.pid = static_cast<std::uint32_t>(*p);
  info.exe = trimmed_text(d, "window_exe");
  info.class_name = trimmed_text(d, "window_class");
  info.title = trimmed_text(d, "window_title");
  if (!info.hwnd && !info.pid && !info.exe && !info.class_name && !info.title) return std::nullopt;
  return info;
}

std::optional<Json> focus_window_payload(const EventWindowInfo& info) {
  Json p = Json::object();
  if (info.hwnd) p["hwnd"] = *info.hwnd;
  if (info.pid) p["pid"] = *info.pid;
  if (info.exe) p["exe"] = *info.exe;
  if (info.class_name) p["class"] = *info.class_name;
  if (info.title) p["title"] = *info.title;
  if (p.empty()) return std::nullopt;
  return p;
}

std::optional<Json> window_payload_from_spec(const WindowGuardSpec& spec) {
  using base::trim_unicode_space;
  Json p = Json::object();
  if (spec.hwnd) p["hwnd"] = *spec.hwnd;
  if (spec.pid) p["pid"] = *spec.pid;
  if (!trim_unicode_space(spec.exe).empty()) p["exe"] = spec.exe;
  if (spec.class_name) {
    const auto t = trim_unicode_space(*spec.class_name);
    if (!t.empty()) p["class"] = std::string(t);
  }
  if (spec.title) {
    const auto t = trim_unicode_space(*spec.title);
    if (!t.empty()) p["title"] = std::string(t);
  }
  if (p.empty()) return std::nullopt;
  return p;
}

std::unique_ptr<tools::ToolExecutor> make_replay_executor(const ReplayOptions& options,
                                                          std::string session_id,
                                                          std::uint64_t run_id) {
  if (options.make_executor) return options.make_executor(std::move(session_id), run_id);
  return std::make_unique<tools::ToolExecutor>(std::move(session_id), run_id);
}

tools::ToolResult invoke_focus_window_for_replay(framework::AppHandle& app,
                                                 const ReplayOptions& options,
                                                 std::string_view session_id, std::uint64_t run_id,
                                                 std::string_view step_id, const Json& window,
                                                 std::stop_token stop) {
  // A one-slot answer box shared with the main-thread task; whichever side comes last
  // frees it, and a late answer is dropped.
  struct Slot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<tools::ToolResult> answer;
    bool task_gone = false;
  };
  auto slot = std::make_shared<Slot>();
  Json args = {{"window", window}};
  auto posted =
      app.run_on_main_thread([slot, opts = options, sid = std::string(session_id), run_id,
                              step = std::string(step_id), args = std::move(args)]() mutable {
        std::optional<tools::ToolResult> r;
        {
          auto executor = make_replay_executor(opts, sid, run_id);
          r = executor->invoke("focus_window", step, std::move(args));
        }
        {
          std::lock_guard lock(slot->mu);
          slot->answer = std::move(r);
          slot->task_gone = true;
        }
        slot->cv.notify_all();
      });
  if (!posted) return failed(kFocusDispatchFailed);
  std::unique_lock lock(slot->mu);
  slot->cv.wait_for(lock, stop, options.focus_timeout, [&] { return slot->task_gone; });
  if (slot->answer) return std::move(*slot->answer);
  return failed(kFocusDispatchTimeout);
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> focused_window(const tools::ToolResult& r) {
  if (!r.success || !r.data.is_object()) return std::nullopt;
  const auto h = r.data.find("hwnd");
  const auto p = r.data.find("pid");
  if (h == r.data.end() || p == r.data.end()) return std::nullopt;
  const auto hwnd = non_negative_int(*h);
  const auto pid = non_negative_int(*p);
  if (!hwnd || !pid || *hwnd == 0 || *pid == 0) return std::nullopt;
  return std::pair{*hwnd, static_cast<std::uint32_t>(*pid)};
}

namespace {

bool retryable(const tools::ToolResult& r) {
  return !r.success && r.error_code &&
         (*r.error_code == tools::kWindowNotFound || *r.error_code == tools::kActivateFailed);
}

}  // namespace

tools::ToolResult invoke_focus_window_for_replay_with_retry(
    framework::AppHandle& app, const ReplayOptions& options, std::string_view session_id,
    std::uint64_t run_id, std::string_view step_id, const Json& window,
    const tools::ToolExecutor& executor, std::stop_token stop) {
  auto last =
      invoke_focus_window_for_replay(app, options, session_id, run_id, step_id, window, stop);
  for (int n = 0; n < 20; ++n) {
    if (focused_window(last) || !retryable(last)) return last;
    if (stop.stop_requested()) return last;
    const auto wait_step = std::string(step_id) + "-retry-wait-" + std::to_string(n);
    (void)executor.invoke("wait", wait_step, Json{{"ms", 100}});
    if (stop.stop_requested()) return last;
    last = invoke_focus_window_for_replay(app, options, session_id, run_id, step_id, window, stop);
  }
  return last;
}

}  // namespace recording
