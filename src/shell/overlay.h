// The capture overlay `fx_overlay`: a transparent, frameless, always-on-top window over every
// monitor of the desktop. It is made (and its page loaded) the first time a capture opens,
// shown interactive so the user can drag out a screen region, and hidden again when the
// capture ends. Click ripples are not drawn here (see AppHandle::click_ripple).
//
// The back end never leaves the user under an overlay it cannot take away: a capture ends
// with Escape pressed in the overlay and with the panic hotkey, whatever the page's state,
// and is given up (the window hidden, so the pointer and keyboard go back to the other
// programs, and the main page told why: "fx-capture-cancel" with a `reason`) when the page's
// web process ends or stops answering while the capture is open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "framework/app_handle.h"

namespace shell {

class Shell;

framework::WindowAttributes overlay_attributes();

// Makes the overlay exist and re-asserts its properties and placement; the error is the
// window's creation failure or the final switch to click-through.
framework::Result<std::shared_ptr<framework::Window>> ensure_fx_overlay(Shell& shell);
// Before clicking starts: an overlay left from a capture lets the clicks through.
void activate_fx_overlay_for_runtime(Shell& shell);
// The rectangle holding every monitor of the desktop (global physical pixels); none when the
// desktop lists no monitor.
std::optional<pavro::config::CaptureRect> desktop_area(Shell& shell);
// Interactive: a snapshot of the screen taken first, then the window shown, "fx-capture-open"
// and "fx-capture-snapshot".
framework::Result<void> show_fx_capture_overlay(Shell& shell);
void submit_fx_capture_rect(Shell& shell, const pavro::config::CaptureRect& rect,
                            const std::optional<std::string>& image_ref);
void hide_fx_capture_overlay(Shell& shell);
// The panic hotkey ("status-changed") ends an open capture too; called once at start-up.
void close_capture_on_panic(Shell& shell);
// Why a capture was given up, in "fx-capture-cancel".
inline constexpr std::string_view kCapturePageEnded = "overlay_page_ended";
inline constexpr std::string_view kCapturePageUnresponsive = "overlay_page_unresponsive";
// The path of a fresh capture of every monitor, at their places.
framework::Result<std::string> pre_capture_snapshot(Shell& shell);

}  // namespace shell
