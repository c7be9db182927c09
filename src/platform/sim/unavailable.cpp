// The desktop of a process that has none: every call fails. Built on the simulated desktop
// with every call made to fail and every permission refused, under a name of its own, so
// that nothing reports success for input that goes nowhere.
#include "platform/backends.h"
#include "platform/sim/sim_platform.h"

namespace platform {

namespace {

class UnavailablePlatform final : public Platform {
 public:
  explicit UnavailablePlatform(std::string reason)
      : reason_(std::move(reason)), sim_(std::make_shared<SteadyClock>()) {
    for (std::size_t i = 0; i < sim::call_kinds; ++i)
      sim_.fail_always(static_cast<sim::Call>(i), reason_);
    sim_.set_displays({}, 0);  // no display at all
    for (Permission p :
         {Permission::accessibility, Permission::screen_recording, Permission::input_monitoring}) {
      sim_.set_permission(p, false);
      sim_.set_request_grants(p, false);
    }
  }

  std::string_view name() const override { return "none"; }
  CapabilityReport capabilities() override {
    CapabilityReport r;
    r.backend = "none";
    for (Facility f : all_facilities)
      r.items.push_back(
          {f, f == Facility::clock, f == Facility::clock ? "CLOCK_MONOTONIC" : reason_});
    return r;
  }
  EventPoster& events() override { return sim_.events(); }
  Displays& displays() override { return sim_.displays(); }
  WindowList& windows() override { return sim_.windows(); }
  Activation& activation() override { return sim_.activation(); }
  ScreenCapture& capture() override { return sim_.capture(); }
  EventTaps& taps() override { return sim_.taps(); }
  Permissions& permissions() override { return sim_.permissions(); }
  Clock& clock() override { return sim_.clock(); }
  SystemTools& tools() override { return sim_.tools(); }

 private:
  std::string reason_;
  sim::SimPlatform sim_;
};

}  // namespace

std::unique_ptr<Platform> make_unavailable_platform(std::string reason) {
  return std::make_unique<UnavailablePlatform>(std::move(reason));
}

}  // namespace platform
