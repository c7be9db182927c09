// Allocator settings for a process that matches templates, applied by the application at
// start-up. The matcher itself never changes process-wide settings.
#pragma once

namespace perception {

// Every match allocates and frees tens of megabytes inside OpenCV (integral images,
// correlation maps, DFT tiles). With glibc's defaults such blocks are mapped and unmapped, or
// trimmed off the heap, on every call, and faulting the fresh pages in can cost more than the
// matching itself on virtual machines. This keeps blocks of up to 32 MiB in the heap and
// trims it only above 512 MiB free, so later matches reuse the same memory. The serial form
// gains most (whole-haystack maps); the threaded form that ocv_match_template_multi_scale
// runs works on smaller per-band blocks and gains little. The price is a heap that keeps up
// to 512 MiB of freed memory instead of giving it back.
//
// Process-wide and meant for the program's start-up, before other threads allocate: an
// application (or a benchmark standing in for it) that wants it calls it once. Answers
// whether the allocator took both settings (false off glibc, or under an allocator that
// ignores them, such as AddressSanitizer's).
bool tune_heap_for_matching() noexcept;

}  // namespace perception
