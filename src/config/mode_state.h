// The target mode (free clicking, a static locked target, a tracked template) and the
// metadata of the display on which a saved point was taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/enums.h"
#include "config/targets.h"
#include "json/codec.h"

namespace pavro::config {

// Present or not; it holds nothing. Read from any object or from [].
struct ModeStateFree {
  bool operator==(const ModeStateFree&) const = default;
};

constexpr auto json_description(json::Tag<ModeStateFree>) {
  return json::record<ModeStateFree>("ModeStateFree");
}

struct ModeStateStaticLock {
  std::optional<TargetSpec> target;  // absent and "None" mean the same to every reader

  bool operator==(const ModeStateStaticLock&) const = default;
};

constexpr auto json_description(json::Tag<ModeStateStaticLock>) {
  return json::record<ModeStateStaticLock>(
      "ModeStateStaticLock", json::field("target", &ModeStateStaticLock::target).defaulted());
}

struct ModeStateDynamicTrack {
  std::optional<std::string> template_set_id;
  std::optional<std::string> active_template_ref;

  bool operator==(const ModeStateDynamicTrack&) const = default;
};

constexpr auto json_description(json::Tag<ModeStateDynamicTrack>) {
  using D = ModeStateDynamicTrack;
  return json::record<D>("ModeStateDynamicTrack",
                         json::field("templateSetId", &D::template_set_id).defaulted(),
                         json::field("activeTemplateRef", &D::active_template_ref).defaulted());
}

// Three independent optional members, not a choice of one.
struct ModeState {
  std::optional<ModeStateFree> free;
  std::optional<ModeStateStaticLock> static_lock;
  std::optional<ModeStateDynamicTrack> dynamic_track;

  bool operator==(const ModeState&) const = default;
};

constexpr auto json_description(json::Tag<ModeState>) {
  return json::record<ModeState>(
      "ModeState", json::field("free", &ModeState::free).defaulted(),
      json::field("staticLock", &ModeState::static_lock).defaulted(),
      json::field("dynamicTrack", &ModeState::dynamic_track).defaulted());
}

struct TargetMeta {
  std::optional<std::string> device;
  std::optional<std::uint32_t> screen_id;
  std::optional<float> scale_factor;
  std::optional<CoordSpace> coord_space;

  bool operator==(const TargetMeta&) const = default;
};

// The array form needs all four elements.
constexpr auto json_description(json::Tag<TargetMeta>) {
  return json::record<TargetMeta>("TargetMeta",
                                  json::field("device", &TargetMeta::device).optional(),
                                  json::field("screenId", &TargetMeta::screen_id).optional(),
                                  json::field("scaleFactor", &TargetMeta::scale_factor).optional(),
                                  json::field("coordSpace", &TargetMeta::coord_space).optional());
}

}  // namespace pavro::config
