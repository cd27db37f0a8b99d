#include "drt/short_label.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora::drt {
namespace {

struct LabelCase {
  std::string input;
  std::string expected;
};

TEST(ShortSpectrumLabel, PicksTagThenShortAlphaThenLastToken) {
  const LabelCase cases[] = {
      {"", ""},
      {"--_ ", "--_ "},                                   // only separators: unchanged
      {"LFP_cell3_SOC50_EIS", "SOC50"},                   // a tag wins over a later token
      {"sample-T30m-c2", "c2"},                           // the last of two tags
      {"NMC 25C 0.5V", "0.5V"},                           // no tag: last token with a letter
      {"2024-01-05", "05"},                               // no tag, no letter: last token
      {"cellA_electrolyteSample1", "cellA"},              // 18-byte token passed over
      {"2024_electrolyteSample1", "electrolyteSample1"},  // ...unless nothing else has a letter
      {"run_t30min", "t30min"},                           // short alpha, not a tag
      {"cell_OCV", "OCV"},                                // case kept
      {"a\xE3\x80\x80" "Discharge\xC2\xA0" "x", "Discharge"},  // U+3000 and U+00A0 separate tokens
      {"cell.e5.txt", "cell.e5.txt"},                    // '.' is not a separator
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(short_spectrum_label(c.input), c.expected);
  }
}

TEST(ShortSpectrumLabel, ClassifiesTags) {
  const std::pair<const char*, bool> cases[] = {
      {"OCV", true},   {"Discharge", true}, {"t30", true},   {"T30m", true},   {"t2h", true},
      {"t5d", true},   {"e5", true},        {"C12", true},   {"SOC50", true},  {"t", false},
      {"e", false},    {"c", false},        {"soc", false},  {"t1.5h", false}, {"t30min", false},
      {"t30ms", false}, {"cell3", false},   {"t30x", false}, {"ts", false},
      {"c\xD9\xA3", false},  // Arabic-Indic digit three is not an ASCII digit
  };
  for (const auto& [token, expected] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(classify_label_tag(token), expected);
  }
}

TEST(ShortSpectrumLabel, ShortAlphaCountsUtf8BytesAndAsciiLetters) {
  EXPECT_TRUE(is_short_alpha_label("abcdefghijklmnop"));    // 16 bytes
  EXPECT_FALSE(is_short_alpha_label("abcdefghijklmnopq"));  // 17 bytes
  EXPECT_FALSE(is_short_alpha_label("\xE6\xA0\xB7\xE5\x93\x81"));  // CJK only: no ASCII letter
  EXPECT_FALSE(is_short_alpha_label("a\xE6\xA0\xB7\xE6\xA0\xB7\xE6\xA0\xB7\xE6\xA0\xB7\xE6\xA0\xB7x"));  // 17 bytes
}

}  // namespace
}  // namespace kelvora::drt
