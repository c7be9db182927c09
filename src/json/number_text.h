// Number and text helpers shared by the reader and the writer.
#pragma once

#include <string>
#include <string_view>

namespace pavro::json {

// Shortest decimal text that reads back as the same value of the given width: 0.2f -> "0.2",
// 20.0 -> "20.0", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7". Only for finite values.
std::string format_f64(double v);
std::string format_f32(float v);

bool is_valid_utf8(std::string_view s);

}  // namespace pavro::json
