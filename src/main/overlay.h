// The capture overlay `fx_overlay`: a transparent, frameless, always-on-top window over the
// whole primary monitor. Normally click-through (it only draws click ripples); on request it
// turns interactive so the user can drag out a screen region to capture.
#pragma once

#include <string>

#include "config/targets.h"
#include "framework/app_handle.h"

namespace shell {

class Shell;

framework::WindowAttributes overlay_attributes();

// Makes the overlay exist and re-asserts its properties and placement; the error is the
// window's creation failure or the final switch to click-through.
framework::Result<std::shared_ptr<framework::Window>> ensure_fx_overlay(Shell& shell);
// Click-through and shown, for click ripples.
void activate_fx_overlay_for_runtime(Shell& shell);
// Interactive: "fx-capture-open", then "fx-capture-snapshot" from a snapshot thread.
framework::Result<void> show_fx_capture_overlay(Shell& shell);
void submit_fx_capture_rect(Shell& shell, const pavro::config::CaptureRect& rect,
                            const std::optional<std::string>& image_ref);
void hide_fx_capture_overlay(Shell& shell);
// The path of a fresh capture of the main display.
framework::Result<std::string> pre_capture_snapshot(Shell& shell);

}  // namespace shell
