// The error codes the action tools answer with and their callers compare against. Codes the
// tools pass on from the layers below keep those layers' names (screen::kRegionOob,
// perception::kImageNotFound, templates::kTemplateRefInvalid, ...).
#pragma once

#include <string_view>

namespace tools {

// Arguments.
inline constexpr std::string_view kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr std::string_view kInvalidParams = "INVALID_PARAMS";
inline constexpr std::string_view kMissingWindow = "MISSING_WINDOW";
inline constexpr std::string_view kMissingX = "MISSING_X";
inline constexpr std::string_view kMissingY = "MISSING_Y";
inline constexpr std::string_view kMissingImageRef = "MISSING_IMAGE_REF";

// The window check before input is posted.
inline constexpr std::string_view kWindowNotFound = "WINDOW_NOT_FOUND";
inline constexpr std::string_view kNotForeground = "NOT_FOREGROUND";
inline constexpr std::string_view kActivateFailed = "ACTIVATE_FAILED";

// A wait the caller's stop cut short.
inline constexpr std::string_view kCancelled = "CANCELLED";

// Posting input.
inline constexpr std::string_view kCgEventFailed = "CG_EVENT_FAILED";
inline constexpr std::string_view kPlatformError = "PLATFORM_ERROR";

// Images and templates.
inline constexpr std::string_view kImageOpenFailed = "IMAGE_OPEN_FAILED";
inline constexpr std::string_view kImageRefInvalid = "IMAGE_REF_INVALID";
inline constexpr std::string_view kCaptureInvalidRect = "CAPTURE_INVALID_RECT";
inline constexpr std::string_view kCaptureImageNotFound = "CAPTURE_IMAGE_NOT_FOUND";
inline constexpr std::string_view kCaptureUnsupported = "CAPTURE_UNSUPPORTED";

// Locating a template: no match at all, a best score below the threshold, and a match whose
// colours differ from the template's.
inline constexpr std::string_view kLocateFailed = "LOCATE_FAILED";
inline constexpr std::string_view kLocateLowConf = "LOCATE_LOW_CONF";
inline constexpr std::string_view kLocateColorMismatch = "LOCATE_COLOR_MISMATCH";

}  // namespace tools
