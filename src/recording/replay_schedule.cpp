// When a replay's events are due: the request's settings, the events in time order and the
// schedule of one pass.
#include <algorithm>

#include "recording/replay.h"

namespace recording {

namespace {

constexpr std::uint32_t kMaxPasses = 9999;

}  // namespace

ReplaySettings derive_replay_settings(const RecordingReplayRequest& request) {
  ReplaySettings s;
  s.mode = request.replay_mode.value_or("loop");
  s.loop = s.mode != "fixed";
  const std::uint32_t count = request.replay_count.value_or(3);
  s.count = count == 0 ? 1 : std::min(count, kMaxPasses);
  if (request.duration_ms && !request.events.empty()) {
    std::uint64_t last = 0;
    for (const auto& e : request.events) last = std::max(last, e.time_ms);
    s.tail_ms = *request.duration_ms > last ? *request.duration_ms - last : 0;
    s.has_tail = last < *request.duration_ms;
  }
  if (request.target_hwnd && request.target_pid)
    s.target = WindowPair{*request.target_hwnd, *request.target_pid};
  s.window_rect_start = request.window_rect_start;
  s.window_label = request.window_label;
  return s;
}

OrderedEvents order_events(const std::vector<RecordedEvent>& events) {
  OrderedEvents out;
  out.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) out.emplace_back(i, events[i]);
  std::ranges::stable_sort(
      out, [](const auto& a, const auto& b) { return a.second.time_ms < b.second.time_ms; });
  return out;
}

ReplaySchedule schedule_replay(const OrderedEvents& events,
                               std::optional<std::uint64_t> duration_ms) {
  ReplaySchedule s;
  s.due_ms.assign(events.size(), 0);
  s.superseded.assign(events.size(), false);
  s.pass_ms = kMinPassMs;
  if (events.empty()) return s;
  const std::uint64_t first = events.front().second.time_ms;
  // The time every offset counts from: the recording's start when the pause before the
  // first event can be trusted, else the first event.
  const std::uint64_t origin = duration_ms && first <= *duration_ms ? 0 : first;
  auto recorded = [&](std::size_t i) { return events[i].second.time_ms - origin; };
  // The earliest time the next event may be posted.
  std::optional<std::uint64_t> free_from;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const RecordedEvent& e = events[i].second;
    const std::uint64_t due = std::max(recorded(i), free_from.value_or(0));
    if (e.event_type == "mouse.move" && i + 1 < events.size() &&
        events[i + 1].second.event_type == "mouse.move" && recorded(i + 1) <= due &&
        recorded(i) < due) {
      s.superseded[i] = true;
      continue;
    }
    s.due_ms[i] = due;
    std::uint64_t units = 1;
    if (e.event_type == "text.input" && e.text) {
      units = 0;
      for (unsigned char c : *e.text) units += (c & 0xC0) != 0x80;  // code points
      units = std::max<std::uint64_t>(units, 1);
    }
    free_from = due + units * kMinEventSpacingMs;
    end = std::max(end, due);
  }
  if (duration_ms && *duration_ms >= origin) end = std::max(end, *duration_ms - origin);
  s.pass_ms = std::max(end, kMinPassMs);
  return s;
}

}  // namespace recording
