#pragma once
// The update check: asks the release API whether a release newer than the running one exists
// and records it as the last update found. Runs on the updater's worker thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/error.h"
#include "updater/release.h"
#include "updater/state.h"

namespace updater {

// How an operation reports: "updater.status" texts, "updater.payload" objects, log lines.
struct Reporter {
  std::function<void(std::string_view status)> status;
  std::function<void(const nlohmann::json& payload)> payload;
  LogLine log;
};

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
};

nlohmann::json to_json(const UpdateCheckResult& r);

// `endpoint` comes from resolve_effective_api_endpoint, read once at the start.
std::expected<UpdateCheckResult, UpdaterError> check_update(UpdaterState& state,
                                                            const std::string& endpoint,
                                                            std::string_view running_version,
                                                            const ReleaseClientOptions& options,
                                                            const Reporter& report);

}  // namespace updater
