// Saved find targets: template images that stand for the same thing on the screen, each
// with its match settings, and the window to look in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/targets.h"
#include "json/codec.h"

namespace pavro::config {

struct TemplateColorGateConfig {
  bool enabled = true;
  float max_hue_delta = 20.0f;
  float min_saturation = 0.2f;
  float min_value = 0.2f;
  float min_coverage = 0.1f;

  bool operator==(const TemplateColorGateConfig&) const = default;
};

constexpr auto json_description(json::Tag<TemplateColorGateConfig>) {
  using G = TemplateColorGateConfig;
  return json::record<G>("TemplateColorGateConfig", json::field("enabled", &G::enabled).defaulted(),
                         json::field("maxHueDelta", &G::max_hue_delta).defaulted(),
                         json::field("minSaturation", &G::min_saturation).defaulted(),
                         json::field("minValue", &G::min_value).defaulted(),
                         json::field("minCoverage", &G::min_coverage).defaulted());
}

struct TemplateMatchConfig {
  double threshold = 0.75;
  TemplateColorGateConfig color_gate;  // the default gate is on

  bool operator==(const TemplateMatchConfig&) const = default;
};

constexpr auto json_description(json::Tag<TemplateMatchConfig>) {
  using M = TemplateMatchConfig;
  return json::record<M>("TemplateMatchConfig", json::field("threshold", &M::threshold).defaulted(),
                         json::field("colorGate", &M::color_gate).defaulted());
}

struct TemplateTargetSpec {
  TemplateMatchConfig match;
  std::optional<CaptureRect> capture_rect;

  bool operator==(const TemplateTargetSpec&) const = default;
};

constexpr auto json_description(json::Tag<TemplateTargetSpec>) {
  using S = TemplateTargetSpec;
  return json::record<S>("TemplateTargetSpec", json::field("match", &S::match).defaulted(),
                         json::field("captureRect", &S::capture_rect).defaulted());
}

struct TemplateVariant {
  std::string template_ref;
  std::optional<float> weight;
  std::optional<std::vector<std::string>> tags;
  std::optional<TemplateTargetSpec> target_spec;

  bool operator==(const TemplateVariant&) const = default;
};

constexpr auto json_description(json::Tag<TemplateVariant>) {
  using V = TemplateVariant;
  return json::record<V>("TemplateVariant", json::field("templateRef", &V::template_ref),
                         json::field("weight", &V::weight).defaulted(),
                         json::field("tags", &V::tags).defaulted(),
                         json::field("targetSpec", &V::target_spec).defaulted());
}

struct TemplateSet {
  std::string id;
  std::optional<WindowGuardSpec> window_target;
  std::vector<TemplateVariant> variants;

  bool operator==(const TemplateSet&) const = default;
};

constexpr auto json_description(json::Tag<TemplateSet>) {
  return json::record<TemplateSet>(
      "TemplateSet", json::field("id", &TemplateSet::id),
      json::field("windowTarget", &TemplateSet::window_target).defaulted(),
      json::field("variants", &TemplateSet::variants).defaulted());
}

}  // namespace pavro::config
