// Shortest decimal text of a floating-point number.
#pragma once

#include <string>

namespace base {

// The shortest decimal text that reads back as the same value of the given width, laid out
// the way JSON records write numbers: plain decimal for moderate magnitudes, integral values
// ending in ".0" (20.0, 0.2, 0.0001, 1e16, 1.5e-7, -0.0). Only for finite values.
std::string shortest_text(double v);
std::string shortest_text(float v);

// Appends the same; a value that is not finite appends null.
void append_json_number(std::string& out, double v);

}  // namespace base
