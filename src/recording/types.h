// The records of recordings, shared with the pages in both directions: recorded input
// events, the session a start answers, the result a stop answers, the start options, the
// replay request and the hook diagnosis.
//
// Every member is written, in the listed order, an absent one as null. Reading is strict
// (json/codec.h): members of the wrong kind refuse the whole record, unknown members are
// ignored, and each record may also come as an array of its members' values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace recording {

namespace json = pavro::json;
using Json = nlohmann::json;

// A pointer position: global points, and relative to the frame of the window under it
// when that frame was known.
struct RecordedCoords {
  std::optional<double> window_x{};
  std::optional<double> window_y{};
  std::optional<double> screen_x{};
  std::optional<double> screen_y{};
  bool operator==(const RecordedCoords&) const = default;
};

constexpr auto json_description(json::Tag<RecordedCoords>) {
  using C = RecordedCoords;
  return json::record<C>("RecordedCoords",
                         json::field("windowX", &C::window_x).optional().null_if_none(),
                         json::field("windowY", &C::window_y).optional().null_if_none(),
                         json::field("screenX", &C::screen_x).optional().null_if_none(),
                         json::field("screenY", &C::screen_y).optional().null_if_none());
}

// Modifier keys held at an event; `alt` is Option/Alt, `meta` Command/Super.
struct RecordedModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  bool any() const { return alt || ctrl || shift || meta; }
  bool operator==(const RecordedModifiers&) const = default;
};

constexpr auto json_description(json::Tag<RecordedModifiers>) {
  using M = RecordedModifiers;
  return json::record<M>("RecordedModifiers", json::field("alt", &M::alt),
                         json::field("ctrl", &M::ctrl), json::field("shift", &M::shift),
                         json::field("meta", &M::meta));
}

// A window's frame in points.
struct RecordingWindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const RecordingWindowRect&) const = default;
};

constexpr auto json_description(json::Tag<RecordingWindowRect>) {
  using R = RecordingWindowRect;
  return json::record<R>("RecordingWindowRect", json::field("x", &R::x), json::field("y", &R::y),
                         json::field("width", &R::width), json::field("height", &R::height));
}

// One recorded input event. Event types written by the recorder: "mouse.down",
// "mouse.click" (the release), "mouse.move", "key.down", "key.up"; the replay also acts on
// "text.input".
struct RecordedEvent {
  std::string event_type{};
  std::string ts{};
  std::uint64_t time_ms = 0;
  std::optional<RecordedCoords> coords{};
  std::optional<std::string> button{};
  std::optional<std::string> key{};
  std::optional<std::string> code{};
  std::optional<std::string> text{};
  std::optional<RecordedModifiers> modifiers{};
  std::optional<Json> data{};  // native details; an object when the recorder writes it
  bool operator==(const RecordedEvent&) const = default;
};

constexpr auto json_description(json::Tag<RecordedEvent>) {
  using E = RecordedEvent;
  return json::record<E>(
      "RecordedEvent", json::field("eventType", &E::event_type), json::field("ts", &E::ts),
      json::field("timeMs", &E::time_ms),
      json::field("coords", &E::coords).optional().defaulted().null_if_none(),
      json::field("button", &E::button).optional().defaulted().null_if_none(),
      json::field("key", &E::key).optional().defaulted().null_if_none(),
      json::field("code", &E::code).optional().defaulted().null_if_none(),
      json::field("text", &E::text).optional().defaulted().null_if_none(),
      json::field("modifiers", &E::modifiers).optional().defaulted().null_if_none(),
      json::field("data", &E::data).optional().defaulted().null_if_none());
}

// The running session inside the recorder, and the answer of a start.
struct RecordingSession {
  std::string session_id{};
  std::uint64_t run_id = 0;
  std::string status{};
  std::string started_at{};
  std::optional<std::string> ended_at{};
  std::optional<std::uint64_t> duration_ms{};
  std::vector<RecordedEvent> events{};
  std::optional<std::uint64_t> target_hwnd{};
  std::optional<std::uint32_t> target_pid{};
  std::optional<RecordingWindowRect> window_rect_start{};
  std::optional<std::string> window_label{};
};

constexpr auto json_description(json::Tag<RecordingSession>) {
  using S = RecordingSession;
  return json::record<S>(
      "RecordingSession", json::field("sessionId", &S::session_id),
      json::field("runId", &S::run_id), json::field("status", &S::status),
      json::field("startedAt", &S::started_at),
      json::field("endedAt", &S::ended_at).optional().null_if_none(),
      json::field("durationMs", &S::duration_ms).optional().null_if_none(),
      json::field("events", &S::events),
      json::field("targetHwnd", &S::target_hwnd).optional().null_if_none(),
      json::field("targetPid", &S::target_pid).optional().null_if_none(),
      json::field("windowRectStart", &S::window_rect_start).optional().null_if_none(),
      json::field("windowLabel", &S::window_label).optional().null_if_none());
}

// The answer of a stop.
struct RecordingResult {
  std::string session_id{};
  std::uint64_t run_id = 0;
  std::string status{};       // "completed" or "failed"
  std::string stop_reason{};  // "user_stop", "hook_failed", "event_limit", "memory_limit"
  std::uint64_t events_count = 0;
  std::uint64_t duration_ms = 0;
  std::string ended_at{};
  std::vector<RecordedEvent> events{};
  std::optional<std::string> error_code{};
  std::optional<std::uint64_t> hook_keyboard_events{};
  std::optional<std::uint64_t> hook_mouse_events{};
};

constexpr auto json_description(json::Tag<RecordingResult>) {
  using R = RecordingResult;
  return json::record<R>(
      "RecordingResult", json::field("sessionId", &R::session_id), json::field("runId", &R::run_id),
      json::field("status", &R::status), json::field("stopReason", &R::stop_reason),
      json::field("eventsCount", &R::events_count), json::field("durationMs", &R::duration_ms),
      json::field("endedAt", &R::ended_at), json::field("events", &R::events),
      json::field("errorCode", &R::error_code).optional().null_if_none(),
      json::field("hookKeyboardEvents", &R::hook_keyboard_events).optional().null_if_none(),
      json::field("hookMouseEvents", &R::hook_mouse_events).optional().null_if_none());
}

// The optional argument of a recording start.
struct StartRecordingOptions {
  std::optional<RecordingWindowRect> window_rect_start{};
  std::optional<std::string> window_label{};
  std::optional<std::uint64_t> target_hwnd{};
};

constexpr auto json_description(json::Tag<StartRecordingOptions>) {
  using O = StartRecordingOptions;
  return json::record<O>(
      "StartRecordingOptions",
      json::field("windowRectStart", &O::window_rect_start).optional().defaulted().null_if_none(),
      json::field("windowLabel", &O::window_label).optional().defaulted().null_if_none(),
      json::field("targetHwnd", &O::target_hwnd).optional().defaulted().null_if_none());
}

// What the pages send to replay a recording.
struct RecordingReplayRequest {
  std::string session_id{};
  std::optional<RecordingWindowRect> window_rect_start{};
  std::optional<std::string> window_label{};
  std::optional<std::uint64_t> target_hwnd{};
  std::optional<std::uint32_t> target_pid{};
  std::optional<std::string> replay_mode{};
  std::optional<std::uint32_t> replay_count{};
  std::optional<std::uint64_t> duration_ms{};
  std::vector<RecordedEvent> events{};  // missing: empty; null is refused
};

constexpr auto json_description(json::Tag<RecordingReplayRequest>) {
  using Q = RecordingReplayRequest;
  return json::record<Q>(
      "RecordingReplayRequest", json::field("sessionId", &Q::session_id),
      json::field("windowRectStart", &Q::window_rect_start).optional().defaulted().null_if_none(),
      json::field("windowLabel", &Q::window_label).optional().defaulted().null_if_none(),
      json::field("targetHwnd", &Q::target_hwnd).optional().defaulted().null_if_none(),
      json::field("targetPid", &Q::target_pid).optional().defaulted().null_if_none(),
      json::field("replayMode", &Q::replay_mode).optional().defaulted().null_if_none(),
      json::field("replayCount", &Q::replay_count).optional().defaulted().null_if_none(),
      json::field("durationMs", &Q::duration_ms).optional().defaulted().null_if_none(),
      json::field("events", &Q::events).defaulted());
}

// The answer of a replay start.
struct ReplayStartAnswer {
  std::uint64_t replay_run_id = 0;
};

constexpr auto json_description(json::Tag<ReplayStartAnswer>) {
  return json::record<ReplayStartAnswer>(
      "ReplayStartAnswer", json::field("replayRunId", &ReplayStartAnswer::replay_run_id));
}

// The answer of a keyboard-hook diagnosis, where one exists.
struct RecordingHookDiagnostics {
  std::uint64_t duration_ms = 0;
  std::uint64_t keyboard_events = 0;
  std::uint64_t mouse_events = 0;
  bool keyboard_hook_seen = false;
  bool stopped_early = false;
  std::optional<std::string> error_code{};
};

constexpr auto json_description(json::Tag<RecordingHookDiagnostics>) {
  using D = RecordingHookDiagnostics;
  return json::record<D>("RecordingHookDiagnostics", json::field("durationMs", &D::duration_ms),
                         json::field("keyboardEvents", &D::keyboard_events),
                         json::field("mouseEvents", &D::mouse_events),
                         json::field("keyboardHookSeen", &D::keyboard_hook_seen),
                         json::field("stoppedEarly", &D::stopped_early),
                         json::field("errorCode", &D::error_code).optional().null_if_none());
}

// A record as a JSON value for a trace payload: objects keep their members sorted by name.
template <class T>
Json to_value(const T& record) {
  return Json::parse(json::to_text(record));
}

// The current UTC time as RFC 3339 text with a "+00:00" offset and a fraction of 3, 6 or 9
// digits (none for a whole second).
std::string now_rfc3339();

}  // namespace recording
