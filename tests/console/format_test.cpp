#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/fake_test.h"

namespace hanpat::console {
namespace {

using hanpat::testing::bytes;

struct FormatCase {
  const char* name;
  const char* format;
  std::vector<FormatArg> args;
  std::string buffered;       // what the buffer receives, the final NUL left out
  int result;
  // Differs from buffered where the driver translates: a line feed gains a carriage return, a form
  // feed becomes 0x1A, a backspace becomes three bytes, and a zero character sends nothing.
  const char* driven;         // what standard output receives; nullptr: the same
};

// GoogleTest finds this overload by the argument's type and shows the row's name when a case
// fails, in place of the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// A literal with a NUL inside would end there when turned into a std::string, so the tables append
// this one. It has to stand above them: objects of one source file are initialised in order, and
// the rows copy it.
const std::string kNul(1, '\0');

// Numbers are 16 bits unless the conversion has an l: 0x12345 under %u leaves 0x2345, which is
// 9029. Widths are kept in 8 bits, so %300d pads to 300 - 256 = 44 characters, 43 spaces and the
// digit. Zero fill goes in front of the sign: -42 in five places is 00-42. A string is padded on
// its right whatever the flags say. A conversion that is not known, %% among them, ends the output
// at that point, and the text before it stays.
const FormatCase kCases[] = {
    {"zero", "%d", {0}, "0", kFormatDone, nullptr},
    {"width", "%5d", {42}, "   42", kFormatDone, nullptr},
    {"left", "%-5d", {42}, "42   ", kFormatDone, nullptr},
    {"zero_fill", "%05d", {42}, "00042", kFormatDone, nullptr},
    {"zero_fill_ahead_of_sign", "%05d", {-42}, "00-42", kFormatDone, nullptr},
    {"left_ignores_zero", "%-05d", {-42}, "-42  ", kFormatDone, nullptr},
    {"two_digits", "%02d", {4}, "04", kFormatDone, nullptr},
    {"sign_fills_width", "%02d", {-1}, "-1", kFormatDone, nullptr},
    {"most_negative", "%d", {-32768}, "-32768", kFormatDone, nullptr},
    {"word_is_signed", "%d", {0xFFFF}, "-1", kFormatDone, nullptr},
    {"unsigned", "%u", {0xFFFF}, "65535", kFormatDone, nullptr},
    {"ten_thousand", "%u", {10000}, "10000", kFormatDone, nullptr},
    {"hex", "%x", {0x2A}, "2a", kFormatDone, nullptr},
    {"upper_hex", "%X", {0x2A}, "2A", kFormatDone, nullptr},
    {"hex_width", "%4x", {0xF}, "   f", kFormatDone, nullptr},
    {"long_hex", "%lx", {0x10000}, "10000", kFormatDone, nullptr},
    {"long_minus_one", "%ld", {0xFFFFFFFFu}, "-1", kFormatDone, nullptr},
    {"string_width", "%5s", {"ab"}, "ab   ", kFormatDone, nullptr},
    {"string_ignores_left", "%-5s", {"ab"}, "ab   ", kFormatDone, nullptr},
    {"string_ignores_zero", "%05s", {"ab"}, "ab   ", kFormatDone, nullptr},
    {"string_longer_than_width", "%2s", {"abcd"}, "abcd", kFormatDone, nullptr},
    {"null_string", "[%5s]", {nullptr}, "[]", kFormatDone, nullptr},
    {"char", "%c", {0x41}, "A", kFormatDone, nullptr},
    {"char_ignores_width", "%5lc", {0x41}, "A", kFormatDone, nullptr},
    {"double_byte_char", "%c", {0xAA82}, bytes({0x82, 0xAA}), kFormatDone, nullptr},
    {"char_zero", "a%cb", {0}, "a" + kNul + "b", kFormatDone, "ab"},
    {"percent_percent", "x%%y", {}, "x", kFormatUnsupported, nullptr},
    {"ends_after_percent", "ab%", {}, "ab", kFormatUnsupported, nullptr},
    {"ends_after_minus", "ab%-", {}, "ab", kFormatUnsupported, nullptr},
    {"ends_after_width", "ab%12", {}, "ab", kFormatUnsupported, nullptr},
    {"unknown_letter_stops", "a%qb%d", {5}, "a", kFormatUnsupported, nullptr},
    {"minus_zero_sets_both", "%-05d", {7}, "7    ", kFormatDone, nullptr},
    {"zero_minus_fails", "a%0-5d", {7}, "a", kFormatUnsupported, nullptr},
    {"width_modulo_256", "%300d", {1}, std::string(43, ' ') + "1", kFormatDone, nullptr},
    {"long_zero_fill_ahead_of_sign", "%08ld", {-10000}, "00-10000", kFormatDone, nullptr},
    {"long_high_word_zero_unsigned", "%lu", {0xFFFF}, "65535", kFormatDone, nullptr},
    {"long_high_word_zero_signed", "%ld", {0xFFFF}, "65535", kFormatDone, nullptr},
    {"long_large_decimal", "%lu", {0xFFFFFFFFu}, "4294967295", kFormatDone, nullptr},
    {"long_most_negative", "%ld", {-2147483647 - 1}, "-2147483648", kFormatDone, nullptr},
    {"long_exact_ten_thousands", "%ld", {100000000}, "100000000", kFormatDone, nullptr},
    {"word_takes_low_16_bits", "%u", {0x12345}, "9029", kFormatDone, nullptr},
    {"missing_number_is_zero", "%d|%s|%x", {}, "0||0", kFormatDone, nullptr},
    {"string_given_to_number", "%d", {"x"}, "0", kFormatDone, nullptr},
    {"number_given_to_string", "[%s]", {65}, "[]", kFormatDone, nullptr},
    {"double_byte_in_format", "\x82\xaa", {}, bytes({0x82, 0xAA}), kFormatDone, nullptr},
    {"buffer_keeps_line_end", "a\nb\x0c\b%c", {0x0A}, "a\nb\x0c\b\n", kFormatDone,
     "a\n\rb\x1a\b \b\n\r"},
    {"string_keeps_line_end", "%s", {"x\ny"}, "x\ny", kFormatDone, "x\n\ry"},
    {"quoted_name", "\"%s\"", {"FONT.pat"}, "\"FONT.pat\"", kFormatDone, nullptr},
};

// Binds the table's row type to the fake system. GoogleTest builds a new fixture object for each
// row and each of the two tests below.
class FormatTest : public hanpat::testing::FakeTest,
                   public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, ThroughTheDriver) {
  const FormatCase& c = GetParam();
  // No driver is selected first, so these rows also rely on standard output being the stream in
  // force when a test starts.
  EXPECT_EQ(print_format_list(c.format, c.args), c.result);
  EXPECT_EQ(fake.out, c.driven != nullptr ? std::string(c.driven) : c.buffered);
  EXPECT_EQ(fake.err, "");
}

TEST_P(FormatTest, IntoABuffer) {
  const FormatCase& c = GetParam();
  // The 8 spare bytes leave room for the NUL, so no row here is cut short, and the '#' fill shows
  // whether a NUL was stored.
  std::vector<char> buffer(c.buffered.size() + 8, '#');
  EXPECT_EQ(format_to_buffer_list(buffer.data(), buffer.size(), c.format, c.args), c.result);
  // Built with an explicit length, so that the NUL inside the char_zero row is compared too and
  // does not end the text.
  EXPECT_EQ(std::string(buffer.data(), c.buffered.size()), c.buffered);
  // Done: a NUL follows. Stopped at a bad conversion: no NUL is stored.
  EXPECT_EQ(buffer[c.buffered.size()], c.result == kFormatDone ? '\0' : '#');
  // Formatting into memory must not reach the driver at all.
  EXPECT_EQ(fake.out, "");
}

// The row names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FormatTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundCase {
  const char* name;
  const char* format;
  std::vector<FormatArg> args;
  // Counts the final NUL: five characters need a size of 6.
  std::size_t size;
  std::string stored;  // the bytes stored, a final NUL included when there is one
  int result;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

// When the room runs out, the last byte is kept for the NUL: size 5 takes four characters of "
// 42". Size 0 has no room even for that, and nothing is stored. A double-byte character goes in
// whole or not at all: after 'a' in a size of 3 only one byte is free beside the NUL, so neither
// half is stored. Once text has been cut, a bad conversion later in the format does not change the
// result from truncated to unsupported.
const BoundCase kBoundCases[] = {
    {"exact_fit", "%5d", {42}, 6, std::string("   42") + kNul, kFormatDone},
    {"one_short", "%5d", {42}, 5, std::string("   4") + kNul, kFormatTruncated},
    {"text_one_short", "abcdef", {}, 6, std::string("abcde") + kNul, kFormatTruncated},
    {"size_one", "abc", {}, 1, kNul, kFormatTruncated},
    {"size_zero", "abc", {}, 0, "", kFormatTruncated},
    {"empty_format", "", {}, 1, kNul, kFormatDone},
    {"string_fill_cut", "%s%9s", {"ab", "c"}, 5, std::string("abc ") + kNul, kFormatTruncated},
    {"double_byte_not_split", "a%c", {0xAA82}, 3, std::string("a") + kNul, kFormatTruncated},
    {"double_byte_fits", "a%c", {0xAA82}, 4, bytes({'a', 0x82, 0xAA, 0}), kFormatDone},
    {"bad_conversion_after_cut", "abcdef%%", {}, 3, std::string("ab") + kNul, kFormatTruncated},
};

class FormatBoundTest : public hanpat::testing::FakeTest,
                        public ::testing::WithParamInterface<BoundCase> {};

TEST_P(FormatBoundTest, NeverWritesPastTheBuffer) {
  const BoundCase& c = GetParam();
  // The function is told c.size, while the buffer really has 16 bytes more, so a write past the
  // stated end lands in memory the test owns and can look at.
  std::vector<char> buffer(c.size + 16, '#');
  EXPECT_EQ(format_to_buffer_list(buffer.data(), c.size, c.format, c.args), c.result);
  EXPECT_EQ(std::string(buffer.data(), c.stored.size()), c.stored);
  // Starts right after the expected bytes, not at c.size, so unused room inside the stated size is
  // checked as well: in double_byte_not_split, byte 2 must not hold the first half of the pair.
  for (std::size_t i = c.stored.size(); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '#') << "byte " << i << " was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

using FormatStreamTest = hanpat::testing::FakeTest;

TEST_F(FormatStreamTest, GoesToTheSelectedStream) {
  select_driver(stderr_driver);
  EXPECT_EQ(print_format("%s=%d\n", "n", 3), kFormatDone);
  EXPECT_EQ(fake.err, "n=3\n\r");
  EXPECT_EQ(fake.out, "");
}

}  // namespace
}  // namespace hanpat::console
