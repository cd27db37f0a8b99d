// Reading and writing acquisition times as instrument files state them (no time zone).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/records.h"

namespace kelvora {

// Reads the whole text with a strftime-style pattern. Supported: %Y (four digits), %m, %d, %H,
// %M, %S (one or two digits; %S also takes a fraction ".123", kept as nanoseconds), %b (English
// month name, abbreviated or full, any case), literal characters, and a space, which matches any
// run of blanks (possibly none). Fails when the text does not match wholly or the date and time
// do not exist (30 February, hour 24).
std::optional<DateTime> parse_date_time(std::string_view text, std::string_view pattern);

// "%Y-%m-%d %H:%M:%S" (whole seconds).
std::string format_date_time(const DateTime& t);

}  // namespace kelvora
