// The name of the copy beside a font: cut to at most 200 bytes of the
// font's name, as UTF-8 (a Shift-JIS name as it would be in UTF-8), never
// inside a character, which a file system that checks names refuses.
#include "fileio/beside_name.h"

#include <gtest/gtest.h>

#include <string>

namespace hanpat::fileio {
namespace {

/// `count` times `character`.
std::string times(const std::string& character, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += character;
  return text;
}

TEST(BesideName, KeepsWholeCharactersOfTheFontsName) {
  const std::string hiragana_a = "\xE3\x81\x82";  // in UTF-8
  const std::string sjis_a = "\x82\xA0";          // in Shift-JIS
  struct Case {
    const char* name;
    std::string font;
    std::size_t kept;  // bytes of the font's name in the copy's
  };
  const Case cases[] = {
      {"short name, whole", "FONT.pat", 8},
      {"ASCII, at 200", std::string(240, 'L'), 200},
      // 67 characters and ".pat": 205 bytes, cut before the 67th character.
      {"UTF-8, before a character's first byte", times(hiragana_a, 67) + ".pat", 198},
      {"UTF-8 after one ASCII byte", "x" + times(hiragana_a, 70), 199},
      // Each character three bytes once in UTF-8: 66 of them, 198 bytes.
      {"Shift-JIS, whole pairs", times(sjis_a, 103), 132},
      // A trail byte that is a letter's: read from the start, not backwards.
      {"Shift-JIS after one ASCII byte", "x" + times("\x83\x41", 103), 133},
      // 76 kanji and ".pat": 156 bytes, within the 200, but 232 in UTF-8.
      {"Shift-JIS, short in bytes and long in UTF-8", times("\x8A\xBF", 76) + ".pat", 132},
      // Half-width katakana: one byte, three in UTF-8.
      {"Shift-JIS half-width katakana", times("\xB1", 70), 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whole_characters(c.font.c_str(), c.font.size()), c.kept);
    char name[platform::kMaxName];
    ASSERT_TRUE(beside_name(c.font.c_str(), 0xab, name));
    EXPECT_EQ(std::string(name), "." + c.font.substr(0, c.kept) + ".hanpat-ab");
  }
}

TEST(BesideName, PutsTheTagBeforeTheNumberAndRefusesANameThatDoesNotFit) {
  char name[platform::kMaxName];
  ASSERT_TRUE(beside_name("F.pat", 0x1f, name, "other-"));
  EXPECT_STREQ(name, ".F.pat.hanpat-other-1f");
  const std::string tag(platform::kMaxName, 't');
  EXPECT_FALSE(beside_name("F.pat", 1, name, tag.c_str()));
}

}  // namespace
}  // namespace hanpat::fileio
