// The template commands: `capture_template` turns a region the user dragged out on the
// capture overlay into a template image, in a trace session of its own; `delete_template`
// removes a template file inside the template folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "json/codec.h"
#include "shell/dispatcher.h"

namespace shell {

struct CaptureTemplateInput {
  pavro::config::CaptureRect rect;
  std::optional<std::string> image_ref;  // the overlay's snapshot to crop
  std::optional<std::string> name;       // a label for the template's file name
};

constexpr auto json_description(pavro::json::Tag<CaptureTemplateInput>) {
  namespace json = pavro::json;
  using R = CaptureTemplateInput;
  return json::record<R>("CaptureTemplateInput", json::field("rect", &R::rect),
                         json::field("imageRef", &R::image_ref).optional(),
                         json::field("name", &R::name).optional());
}

// Run ids of template captures: 1, 2, 3, ..., apart from those of runtime tasks, recordings
// and replays.
inline std::atomic<std::uint64_t> NEXT_CAPTURE_TEMPLATE_RUN_ID{1};

// Refused inputs, before anything is captured.
inline constexpr std::string_view kCaptureNameInvalid = "CAPTURE_NAME_INVALID";

// Checks the input and runs the capture tool; answers the tool's data object or an error
// code. `imageRef` must name a file in the private capture folder (where the overlay's
// snapshots are written), `name` must be a bare file name.
std::expected<nlohmann::json, std::string> capture_template(Shell& shell,
                                                            const CaptureTemplateInput& input);

// Removes the template file `template_ref` ("templates/<path>") names. Success when it is
// gone or never was; "TEMPLATE_ROOT_UNSET", "TEMPLATE_REF_INVALID" (not such a reference, a
// ".." component, or a path through a symbolic link), "TEMPLATE_DELETE_FAILED: <reason>".
// `root` is the template folder, or none while it is not set.
std::expected<void, std::string> delete_template(const std::optional<std::filesystem::path>& root,
                                                 std::string_view template_ref);

// The rows of `capture_template` and `delete_template`.
void add_template_commands(CommandTable& table);

}  // namespace shell
