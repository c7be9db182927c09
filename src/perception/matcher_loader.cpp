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
          api->match_pixels != nullptr) {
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

}  // namespace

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
