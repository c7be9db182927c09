#include "recording/store.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"

namespace recording {

namespace {

constexpr std::string_view kDiskFull = "RECORDINGS_DISK_FULL";
constexpr std::string_view kSaveFailed = "RECORDINGS_SAVE_FAILED";

StoreError error_of(int err) {
  const bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
  return {std::string(full ? kDiskFull : kSaveFailed), std::strerror(err)};
}

bool is_number(const Json& v) { return v.is_number() && !v.is_boolean(); }

double highest_order(const Json& sessions) {
  double highest = 0;
  if (!sessions.is_object()) return highest;
  for (const auto& [id, record] : sessions.items()) {
    if (!record.is_object()) continue;
    auto order = record.find("order");
    if (order != record.end() && is_number(*order) && order->get<double>() > highest)
      highest = order->get<double>();
  }
  return highest;
}

Json number_or_null(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(); }

// The outcome members of a record, as the page names them, taken from a stopped recording.
void set_outcome(Json& record, const RecordingResult& result, Json events) {
  record["status"] = result.status;
  record["endedAt"] = result.ended_at;
  record["durationMs"] = result.duration_ms;
  record["stopReason"] = result.stop_reason;
  record["errorCode"] = result.error_code ? Json(*result.error_code) : Json();
  record["eventsCount"] = result.events_count;
  record["hookKeyboardEvents"] = number_or_null(result.hook_keyboard_events);
  record["hookMouseEvents"] = number_or_null(result.hook_mouse_events);
  record["events"] = std::move(events);
}

constexpr std::string_view kOutcomeMembers[] = {
    "status",      "endedAt", "durationMs",         "stopReason",      "errorCode",
    "eventsCount", "events",  "hookKeyboardEvents", "hookMouseEvents",
};

}  // namespace

std::size_t settle_interrupted(Json& sessions, std::optional<std::string_view> live) {
  if (!sessions.is_object()) return 0;
  std::size_t changed = 0;
  for (auto it = sessions.begin(); it != sessions.end();) {
    Json& record = it.value();
    const bool left = record.is_object() && record.value("status", Json()) == "recording" &&
                      !(live && it.key() == *live);
    if (!left) {
      ++it;
      continue;
    }
    ++changed;
    const auto events = record.find("events");
    const std::size_t count = events != record.end() && events->is_array() ? events->size() : 0;
    if (count == 0) {
      it = sessions.erase(it);
      continue;
    }
    record["status"] = "interrupted";
    record["stopReason"] = "interrupted";
    record["eventsCount"] = count;
    ++it;
  }
  return changed;
}

RecordingStore::RecordingStore(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::string> RecordingStore::open() {
  std::lock_guard lock(mu_);
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;  // never written
  std::stringstream text;
  text << in.rdbuf();
  Json doc = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_object() && doc.value("sessions", Json()).is_object()) {
    sessions_ = std::move(doc["sessions"]);
    const Json seq = doc.value("orderSeq", Json());
    order_seq_ = is_number(seq) ? seq : Json();
    if (settle_interrupted(sessions_) > 0) {
      if (auto written = write_locked(); !written)
        return "[recording] recordings left by an ended recording not settled on disk: " +
               written.error().text();
    }
    return std::nullopt;
  }
  // Kept beside, never overwritten: the user's recordings may still be read out of it.
  const auto aside = file_.string() + ".unreadable-" + std::to_string(std::time(nullptr));
  std::error_code ec;
  std::filesystem::rename(file_, aside, ec);
  if (ec) {
    // It stays where it is; so nothing written here may replace it.
    sessions_ = Json();
    return "[recording] the recordings file cannot be read and not be moved aside (" +
           ec.message() + "): " + file_.string();
  }
  return "[recording] the recordings file cannot be read; moved aside to " + aside;
}

Json RecordingStore::snapshot() const {
  std::lock_guard lock(mu_);
  return {{"sessions", sessions_}, {"orderSeq", order_seq_}, {"saved", !dirty_}};
}

bool RecordingStore::saved() const {
  std::lock_guard lock(mu_);
  return !dirty_;
}

std::expected<void, StoreError> RecordingStore::write_locked() {
  Json doc = {{"sessions", sessions_.is_object() ? sessions_ : Json::object()},
              {"orderSeq", order_seq_}};
  const std::string text = doc.dump();
  dirty_ = true;
  if (auto written = base::write_file_atomically(file_, text, {.mode = 0600, .durable = true});
      !written) {
    return std::unexpected(error_of(written.error()));
  }
  dirty_ = false;
  return {};
}

std::expected<void, StoreError> RecordingStore::save(Json sessions, Json order_seq) {
  std::lock_guard lock(mu_);
  if (!sessions.is_object()) sessions = Json::object();
  for (const auto& [id, has_events] : sealed_) {
    auto incoming = sessions.find(id);
    if (incoming == sessions.end()) continue;
    if (!has_events) {
      sessions.erase(incoming);
      continue;
    }
    const Json* stored = nullptr;
    if (sessions_.is_object()) {
      auto found = sessions_.find(id);
      if (found != sessions_.end()) stored = &*found;
    }
    if (!stored || !incoming->is_object()) continue;
    for (auto member : kOutcomeMembers) {
      const std::string key(member);
      (*incoming)[key] = stored->value(key, Json());
    }
  }
  sessions_ = std::move(sessions);
  order_seq_ = is_number(order_seq) ? order_seq : Json();
  return write_locked();
}

std::expected<void, StoreError> RecordingStore::keep_result(const RecordingSession& session,
                                                            const RecordingResult& result) {
  std::lock_guard lock(mu_);
  if (!sessions_.is_object()) sessions_ = Json::object();
  const std::string& id = result.session_id;
  sealed_[id] = !result.events.empty();
  if (result.events.empty()) {
    sessions_.erase(id);
    return write_locked();
  }
  Json events = Json::parse(json::to_text(result.events));
  auto found = sessions_.find(id);
  if (found == sessions_.end() || !found->is_object()) {
    // The page never stored its start (the application ended first): the record it would
    // have made, numbered after the others.
    double next = is_number(order_seq_) ? order_seq_.get<double>() : 0;
    const double highest = highest_order(sessions_);
    if (!(next > highest)) next = highest + 1;
    const auto order = static_cast<std::int64_t>(std::ceil(next));
    Json record = Json::parse(json::to_text(session));
    record["sessionId"] = id;
    record["missingStart"] = false;
    record["order"] = order;
    order_seq_ = order + 1;
    sessions_[id] = std::move(record);
    found = sessions_.find(id);
  }
  set_outcome(*found, result, std::move(events));
  return write_locked();
}

std::expected<void, StoreError> RecordingStore::flush() {
  std::lock_guard lock(mu_);
  if (!dirty_) return {};
  return write_locked();
}

}  // namespace recording
