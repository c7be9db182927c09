// The kept recordings on disk: one file in the application's data folder holding the
// collection the main page keeps (at most a handful of recordings, each with its events,
// keyed by session id) and the next order number.
//
// The page's web storage gives no error for a write that fails later (a full disk), and a
// recording that ends with the application (a quit, a signal, an update) never reaches the
// page in time. So the collection is written here, whole and atomically, by two writers:
//   - the page, after every change it makes (`save`), told when the write failed;
//   - the recorder, when a recording stops (`keep_result`), with every event of it, before
//     the stop is answered; whatever ends the recording, it is on disk before the result
//     reaches anyone.
// A recording this store kept from the recorder is sealed: a later page write that carries
// the page's partial copy of it (the page learns of pointer motion only from the result)
// gets the stored events and outcome back.
//
// A write that fails leaves the collection held here, marked unsaved; the next write, or
// `flush` at exit, tries again. Every method may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "recording/types.h"

namespace recording {

// The file's name in the data folder.
inline constexpr std::string_view kRecordingsFileName = "recordings.json";

// Why a write failed: "RECORDINGS_DISK_FULL" (no space, quota or file-size limit) or
// "RECORDINGS_SAVE_FAILED", and the system's words for it.
struct StoreError {
  std::string code;
  std::string reason;
  // "CODE: reason", the text commands answer.
  std::string text() const { return code + ": " + reason; }
};

class RecordingStore {
 public:
  explicit RecordingStore(std::filesystem::path file);

  // Reads the file once. A missing file is an empty store that has never been written (the
  // page then brings what its older storage kept); a file that cannot be read as a
  // collection is moved aside (".unreadable-<time>") and the store starts empty, so the next
  // write never replaces it. Answers a diagnostic line when something was moved aside.
  std::optional<std::string> open();

  // What the page loads: {"sessions": object or null when nothing was ever stored,
  // "orderSeq": number or null, "saved": whether the collection held is on disk}.
  Json snapshot() const;

  // The page's whole collection and next order number. Sealed recordings keep their stored
  // events and outcome; a sealed recording that ended empty is dropped.
  std::expected<void, StoreError> save(Json sessions, Json order_seq);

  // A recording that stopped: merged into its record (made when the page never stored one,
  // with the next order number), or its record removed when it holds no event. Written
  // before this returns.
  std::expected<void, StoreError> keep_result(const RecordingSession& session,
                                              const RecordingResult& result);

  // Writes the collection again if the last write failed; nothing when it is on disk.
  std::expected<void, StoreError> flush();

  bool saved() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::expected<void, StoreError> write_locked();

  const std::filesystem::path file_;
  mutable std::mutex mu_;
  Json sessions_;   // object, or null before anything was stored
  Json order_seq_;  // number or null
  bool dirty_ = false;
  // Session ids of recordings kept from the recorder: true when the record holds events.
  std::map<std::string, bool, std::less<>> sealed_;
};

// Marks the records a recording left behind when the application ended without stopping it
// (killed, the display gone): status "recording" becomes "interrupted" with the events it
// holds counted, and such a record without events is removed. `live` is a recording that
// still runs and is left alone. Answers how many records changed.
std::size_t settle_interrupted(Json& sessions, std::optional<std::string_view> live = {});

}  // namespace recording
