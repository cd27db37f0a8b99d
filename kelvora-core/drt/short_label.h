// Short labels of spectra: a state-of-charge, time, cycle or state tag taken from a file stem,
// so tables, sheet columns and legends show "SOC50" instead of a long instrument file name.
#pragma once

#include <string>
#include <string_view>

namespace kelvora::drt {

// The short label of a file stem: the last tag token, else the last short token with a letter,
// else the last token; the input unchanged when it has no token at all. Never fails.
// Tokens are separated by Unicode white space, '-' and '_' ('.' is not a separator).
std::string short_spectrum_label(std::string_view text);

// True for "ocv", "mid", "end", "rest", "init", "after", "charge", "before", "discharge",
// t<digits>[s|m|h|d], e<digits>, c<digits> and soc<digits> (ASCII letters compared without case).
bool classify_label_tag(std::string_view token);

// True when the token is at most 16 UTF-8 bytes long and holds an ASCII letter.
bool is_short_alpha_label(std::string_view token);

}  // namespace kelvora::drt
