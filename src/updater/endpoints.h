#pragma once
// Which release API endpoint the updater asks. The scheme, host and path are fixed when the
// program is built; the interface's endpoint text may only choose the allow-listed query
// parameters (platform, arch, channel, install_channel).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/state.h"

namespace updater {

// The release API base URL compiled in ("https://<host>/releases/latest", no query), empty
// in a build without one. Test builds let PAVRO_UPDATER_RELEASE_URL replace it.
std::string release_api_base();

// Splits an endpoint text: a JSON array of strings, else cut at ";" and ","; trimmed, empty
// pieces dropped.
std::vector<std::string> split_endpoints(std::string_view text);

// The command `set_updater_endpoints`: stores the override (none for an absent or empty text)
// and drops the last update found and the held package.
void set_updater_endpoints(UpdaterState& state, const std::optional<std::string>& endpoints);

// The command `set_auto_update_enabled`.
void set_auto_update_enabled(UpdaterState& state, bool enabled);

// The endpoint to ask: `base` with the allow-listed query pairs of the first override entry,
// or with this machine's platform, arch and the stable channel when there is no override.
std::string resolve_effective_api_endpoint(const UpdaterState& state, std::string_view base);
inline std::string resolve_effective_api_endpoint(const UpdaterState& state) {
  return resolve_effective_api_endpoint(state, release_api_base());
}

}  // namespace updater
