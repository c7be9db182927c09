// JSON string text and the quoted debug form of a text.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Appends `text` as a JSON string: in double quotes, with '"', '\\' and the control
// characters escaped (\b \f \n \r \t, \u00XX for the others); every ill-formed UTF-8 subpart
// becomes U+FFFD. Everything else, DEL and non-ASCII included, stands as it is.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// `text` in quoted debug form: double quotes around it, \" \\ \n \r \t \0, \u{..} for other
// control characters and DEL, \xNN for each byte that is not part of well-formed UTF-8.
std::string debug_quote(std::string_view text);

}  // namespace base
