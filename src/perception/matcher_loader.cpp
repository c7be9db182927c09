#include "perception/matcher_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>

#include "perception/matcher_module.h"

namespace perception::matcher {
namespace {

struct Module {
  const PavroMatcherApi* api = nullptr;
  std::string error;
};

// Where the module of this program is: beside an installed program, in the private library
// folder next to its bin/ folder; for a program inside the build tree it was built in, that
// tree's library folder. Nothing else is searched, so neither the working folder nor the
// environment can put another module in its place.
std::expected<std::filesystem::path, std::string> module_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot tell where this program is: " + ec.message());
  const fs::path installed =
      exe.parent_path().parent_path() / PAVRO_MODULE_INSTALL_DIR / PAVRO_MATCHER_MODULE_FILE;
  if (fs::exists(installed, ec)) return installed;
  const fs::path build_root = fs::weakly_canonical(PAVRO_BUILD_ROOT, ec);
  if (!ec && !build_root.empty()) {
    if (std::mismatch(build_root.begin(), build_root.end(), exe.begin(), exe.end()).first ==
        build_root.end())
      return fs::path(PAVRO_MODULE_BUILD_DIR) / PAVRO_MATCHER_MODULE_FILE;
  }
  return std::unexpected(installed.string() + " does not exist");
}

// Opened once, on the first match, and kept for the life of the process.
const Module& module() {
  static const Module m = [] {
    Module out;
    const auto path = module_path();
    void* handle = path ? ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!path) {
      out.error = path.error();
    } else if (handle == nullptr) {
      const char* why = ::dlerror();
      out.error = why != nullptr ? why : "cannot open " + path->string();
    } else if (auto entry =
                   reinterpret_cast<PavroMatcherEntry>(::dlsym(handle, PAVRO_MATCHER_ENTRY))) {
      const PavroMatcherApi* api = entry();
      if (api != nullptr && api->size == sizeof(PavroMatcherApi) && api->match_files != nullptr &&
          api->match_pixels != nullptr && api->verify != nullptr) {
        out.api = api;
      } else {
        out.error = PAVRO_MATCHER_MODULE_FILE " belongs to another build of Pavro";
      }
    } else {
      out.error = PAVRO_MATCHER_MODULE_FILE " has no " PAVRO_MATCHER_ENTRY;
    }
    if (out.api == nullptr)
      std::fprintf(stderr, "pavro: the image matcher cannot be loaded: %s\n", out.error.c_str());
    return out;
  }();
  return m;
}

std::optional<VerifiedMatch> verify(const std::uint8_t* bgra, std::int32_t width,
                                    std::int32_t height, std::size_t stride,
                                    const char* haystack_path, const char* template_path,
                                    const MatchBox& best, float threshold,
                                    const std::optional<MatchBox>& last_click) {
  const Module& m = module();
  if (m.api == nullptr) return std::nullopt;
  const std::int32_t box[4] = {best.x, best.y, best.w, best.h};
  std::int32_t last[4] = {};
  if (last_click) {
    last[0] = last_click->x;
    last[1] = last_click->y;
    last[2] = last_click->w;
    last[3] = last_click->h;
  }
  PavroVerifiedMatch raw{};
  if (m.api->verify(bgra, width, height, stride, haystack_path, template_path, box, threshold,
                    last_click ? last : nullptr, &raw) != 1)
    return std::nullopt;
  VerifiedMatch v;
  v.box = {raw.x, raw.y, raw.w, raw.h};
  v.score = raw.score;
  v.interior_score = raw.interior_score;
  v.confidence = raw.confidence;
  switch (raw.rule) {
    case static_cast<std::int32_t>(LookalikeRule::LastClick):
      v.rule = LookalikeRule::LastClick;
      break;
    case static_cast<std::int32_t>(LookalikeRule::Distinctive):
      v.rule = LookalikeRule::Distinctive;
      break;
    default:
      v.rule = LookalikeRule::Best;
      break;
  }
  v.places = raw.places;
  return v;
}

}  // namespace

std::optional<VerifiedMatch> verify_best_match(const BgraPixels& haystack,
                                               const char* template_path, const MatchBox& best,
                                               float threshold,
                                               const std::optional<MatchBox>& last_click) {
  return verify(haystack.data, haystack.width, haystack.height, haystack.stride, nullptr,
                template_path, best, threshold, last_click);
}

std::optional<VerifiedMatch> verify_best_match(const char* haystack_path, const char* template_path,
                                               const MatchBox& best, float threshold,
                                               const std::optional<MatchBox>& last_click) {
  if (haystack_path == nullptr) return std::nullopt;
  return verify(nullptr, 0, 0, 0, haystack_path, template_path, best, threshold, last_click);
}

std::int32_t match_files(const char* haystack_path, const char* template_path, const float* scales,
                         std::int32_t scale_count, OcvMatchResult* out) {
  const Module& m = module();
  if (m.api == nullptr) return OCV_MATCH_FAILED;
  return m.api->match_files(haystack_path, template_path, scales, scale_count, out);
}

std::int32_t match_pixels(const BgraPixels& haystack, const char* template_path,
                          const float* scales, std::int32_t scale_count, OcvMatchResult* out,
                          MatchExecution execution) {
  const Module& m = module();
  if (m.api == nullptr) return OCV_MATCH_FAILED;
  return m.api->match_pixels(haystack.data, haystack.width, haystack.height, haystack.stride,
                             template_path, scales, scale_count, out,
                             static_cast<std::int32_t>(execution));
}

}  // namespace perception::matcher
