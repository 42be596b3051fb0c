/*
 * Checks the character and screen operations by the bytes they leave on the two fake streams. The
 * operations work through active_driver, which select_driver fills from the record of one stream,
 * and they share the stored cursor position and colour. The first half compares the text of each
 * stream; the second half compares fake.writes, the list of calls with their stream number, 1 for
 * output and 2 for error. That list shows what the text cannot: how output is collected into
 * messages, and in which order the two streams were written.
 */
#include <string>
#include <vector>

#include "console/console.h"
#include "support/fake_test.h"

namespace hanpat::console {
namespace {

using hanpat::testing::bytes;
using DriverTest = hanpat::testing::FakeTest;

struct PutCase {
  const char* name;
  // The low byte is the first one sent; a high byte that is not zero follows it.
  std::uint16_t value;
  std::string sent;
};

void PrintTo(const PutCase& c, std::ostream* os) { *os << c.name; }

// Only the last byte of a value is translated. 0x410A sends 0A 41 with no carriage return, since
// its line feed is the first of two bytes, while 0x0A41 sends 41 0A 0D. A low byte of zero is sent
// as a NUL when a high byte follows, but the value 0 as a whole sends nothing.
const PutCase kPutCases[] = {
    {"plain", 0x41, "A"},
    {"line_feed_then_cr", 0x0A, bytes({0x0A, 0x0D})},
    {"form_feed_clears", 0x0C, bytes({0x1A})},
    {"backspace_erases", 0x08, bytes({0x08, 0x20, 0x08})},
    {"zero_is_nothing", 0x0000, ""},
    {"double_byte_first_byte_first", 0xAA82, bytes({0x82, 0xAA})},
    {"low_zero_sends_nul", 0x4100, bytes({0x00, 0x41})},
    {"first_byte_untranslated", 0x410A, bytes({0x0A, 0x41})},
    {"second_byte_translated", 0x0A41, bytes({0x41, 0x0A, 0x0D})},
    {"second_byte_form_feed", 0x0C41, bytes({0x41, 0x1A})},
    {"second_byte_backspace", 0x0841, bytes({0x41, 0x08, 0x20, 0x08})},
    {"cr_alone", 0x0D, bytes({0x0D})},
    {"high_bytes", 0xFF, bytes({0xFF})},
};

class PutCharTest : public DriverTest, public ::testing::WithParamInterface<PutCase> {};

TEST_P(PutCharTest, OnStandardOutput) {
  select_driver(stdout_driver);
  put_char(GetParam().value);
  EXPECT_EQ(fake.out, GetParam().sent);
  EXPECT_EQ(fake.err, "");
}

// The same rows as for standard output: the translation must not depend on the stream.
TEST_P(PutCharTest, OnStandardError) {
  select_driver(stderr_driver);
  put_char(GetParam().value);
  EXPECT_EQ(fake.err, GetParam().sent);
  EXPECT_EQ(fake.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PutCharTest, ::testing::ValuesIn(kPutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, SelectGivesThePreviousRecordAndSwitchesTheStream) {
  // Addresses are compared because the call must give back the record itself, not an equal copy.
  // This line also fixes standard output as the selection at the start of a test.
  EXPECT_EQ(&select_driver(stderr_driver), &stdout_driver);
  EXPECT_EQ(active_driver.selected, &stderr_driver);
  put_char('e');
  EXPECT_EQ(&select_driver(stderr_driver), &stderr_driver);
  put_char('E');
  EXPECT_EQ(&select_driver(stdout_driver), &stderr_driver);
  put_char('o');
  EXPECT_EQ(fake.err, "eE");
  EXPECT_EQ(fake.out, "o");
}

TEST_F(DriverTest, ActiveSlotsAreACopy) {
  // A slot replaced in the active set is used, and the record stays as it was.
  static std::string seen;
  // The lambda below captures nothing and writes to a static string, which would keep its text if
  // the test were run again in the same process.
  seen.clear();
  active_driver.slots.put_char = [](std::uint16_t v) { seen.push_back(static_cast<char>(v)); };
  put_char('Q');
  EXPECT_EQ(seen, "Q");
  EXPECT_EQ(fake.out, "");
  // This record was selected all along, yet selecting it again copies its slots anew, and that
  // removes the replacement.
  select_driver(stdout_driver);
  put_char('R');
  EXPECT_EQ(fake.out, "R");
}

TEST_F(DriverTest, PutRepeat) {
  put_repeat('x', 3);
  put_repeat('y', 0);
  // Each repeat goes through the translation, so every line feed gets its own carriage return.
  put_repeat(0x0A, 2);
  EXPECT_EQ(fake.out, "xxx\n\r\n\r");
}

TEST_F(DriverTest, MoveToStoresThenPositions) {
  // The return value is the position before the move. The new one is stored with the row in the
  // high byte and the column in the low byte, 0x0305 here, while the escape sequence has the row
  // first and counts from 1: 4;6.
  EXPECT_EQ(move_to(5, 3), 0);
  EXPECT_EQ(cursor_position, 0x0305);
  EXPECT_EQ(fake.out, "\x1b[4;6H");
  // Each part is taken as 8 bits.
  EXPECT_EQ(move_to(0x1FF, 0x100), 0x0305);
  // 0x1FF is cut to 0xFF and 0x100 to 0, so the column is 255 and the row 0, sent as 1;256.
  EXPECT_EQ(cursor_position, 0x00FF);
  EXPECT_EQ(fake.out, "\x1b[4;6H\x1b[1;256H");
}

TEST_F(DriverTest, PositionFollowsTheSelectedStream) {
  select_driver(stderr_driver);
  move_to(0, 0);
  EXPECT_EQ(fake.err, "\x1b[1;1H");
  EXPECT_EQ(fake.out, "");
}

struct ColourCase {
  std::uint16_t code;
  std::uint8_t attribute;
  const char* sequence;
};

// In these rows bits 0 to 2 of the code, blue, red and green, appear at bits 5 to 7 of the
// attribute, reverse moves from bit 3 to bit 2, and bit 0 is set. For 0x0C, green and reverse,
// that is 0x80 + 0x04 + 0x01 = 0x85.
const ColourCase kColourCases[] = {
    {0x00, 0x01, "\x1b[0;30m"},     // black
    {0x01, 0x21, "\x1b[0;34m"},     // blue
    {0x02, 0x41, "\x1b[0;31m"},     // red
    {0x04, 0x81, "\x1b[0;32m"},     // green
    {0x07, 0xE1, "\x1b[0;37m"},     // white
    {0x08, 0x05, "\x1b[0;30;7m"},   // reverse
    {0x0C, 0x85, "\x1b[0;32;7m"},   // green, reverse
    {0x0F, 0xE5, "\x1b[0;37;7m"},   // white, reverse
    {0xFFF3, 0x61, "\x1b[0;35m"},   // bits 4 to 15 ignored: blue and red
};

TEST_F(DriverTest, ColourToAttributeAndItsSequence) {
  for (const ColourCase& c : kColourCases) {
    fake.out.clear();
    EXPECT_EQ(colour_to_attribute(c.code), c.attribute) << c.code;
    // Called through the record and not through the active copy, so only the slot's own output is
    // looked at.
    stdout_driver.set_colour(c.code);
    EXPECT_EQ(fake.out, c.sequence) << c.code;
  }
}

TEST_F(DriverTest, SetColourStoresAndGivesThePrevious) {
  // The 7, white, is the colour in force when a test starts.
  EXPECT_EQ(set_colour(0x0C), 7);
  EXPECT_EQ(current_colour, 0x0C);
  EXPECT_EQ(fake.out, "\x1b[0;32;7m");
  EXPECT_EQ(set_colour(0x1234), 0x0C);
  // The stored colour keeps the low 8 bits, more than the 4 bits the attribute is made from.
  EXPECT_EQ(current_colour, 0x34);
}

TEST_F(DriverTest, CursorAlwaysOnStandardOutput) {
  // Selecting standard error makes the test tell something: the two cursor sequences must go to
  // standard output all the same.
  select_driver(stderr_driver);
  cursor_off();
  cursor_on();
  EXPECT_EQ(fake.out, "\x1b[?25l\x1b[?25h");
  EXPECT_EQ(fake.err, "");
}

// ------------------------------------------------- one call per message

using platform::StreamWrite;
using Writes = std::vector<StreamWrite>;

struct OneCallCase {
  const char* name;
  const OutputDriver* selected;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*operation)();
  // The expected calls in order; an empty list means that no call is made, not even one with zero
  // bytes.
  Writes writes;
};

void PrintTo(const OneCallCase& c, std::ostream* os) { *os << c.name; }

const OneCallCase kOneCallCases[] = {
    {"message_on_stderr", &stderr_driver,
     [] { print_format("\"%s\"\x82\xaa.\a\n", "A B.pat"); },
     {{2, "\"A B.pat\"\x82\xaa.\a\n\r"}}},
    {"message_on_stdout", &stdout_driver, [] { print_format("%-4s|%04d\f\b", "ab", 42); },
     {{1, bytes({'a', 'b', ' ', ' ', '|', '0', '0', '4', '2', 0x1A, 0x08, 0x20, 0x08})}}},
    {"put_char_with_its_cr", &stderr_driver, [] { put_char(0x0A41); },
     {{2, bytes({0x41, 0x0A, 0x0D})}}},
    {"put_repeat", &stdout_driver, [] { put_repeat(0x0A, 3); }, {{1, "\n\r\n\r\n\r"}}},
    {"move_to", &stderr_driver, [] { move_to(5, 3); }, {{2, "\x1b[4;6H"}}},
    {"set_colour", &stdout_driver, [] { set_colour(0x0C); }, {{1, "\x1b[0;32;7m"}}},
    {"cursor_off_on_stdout", &stderr_driver, [] { cursor_off(); }, {{1, "\x1b[?25l"}}},
    {"cursor_on_on_stdout", &stderr_driver, [] { cursor_on(); }, {{1, "\x1b[?25h"}}},
    {"nothing_makes_no_call", &stdout_driver, [] { put_char(0); }, {}},
    {"empty_format_makes_no_call", &stderr_driver, [] { print_format(""); }, {}},
    {"stopped_format_hands_over_its_part", &stdout_driver, [] { print_format("ab%%cd"); },
     {{1, "ab"}}},
};

class OneCallTest : public DriverTest, public ::testing::WithParamInterface<OneCallCase> {};

TEST_P(OneCallTest, EachOperationLeavesInOneCall) {
  select_driver(*GetParam().selected);
  GetParam().operation();
  // Comparing the whole list makes a row fail when the right bytes leave in two calls.
  EXPECT_EQ(fake.writes, GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneCallTest, ::testing::ValuesIn(kOneCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, RawByteOutsideAMessageLeavesAtOnce) {
  raw_out_byte('a');
  EXPECT_EQ(fake.writes, (Writes{{1, "a"}}));
  raw_out_byte('b');
  EXPECT_EQ(fake.writes, (Writes{{1, "a"}, {1, "b"}}));
}

TEST_F(DriverTest, NestedMessagesLeaveWhenTheOutermostEnds) {
  {
    // While this object lives, the operations below only collect their bytes. The check inside the
    // braces sees no write, and the end of the scope hands everything over in one call.
    const OutputMessage message;
    print_format("ab");
    move_to(0, 0);
    put_char('c');
    EXPECT_EQ(fake.writes, Writes{});
  }
  EXPECT_EQ(fake.writes, (Writes{{1, "ab\x1b[1;1Hc"}}));
}

// The order across the two streams stays as the operations sent: what was
// collected for one stream leaves before the other stream's bytes.
TEST_F(DriverTest, StreamsKeepTheirOrderInsideAMessage) {
  {
    // The cursor sequence goes to stream 1 although stream 2 is selected, so the "e" collected
    // before it has to leave first, and the "f" after it needs a fourth call.
    const OutputMessage message;
    print_format("a");
    select_driver(stderr_driver);
    print_format("e");
    cursor_off();
    print_format("f");
  }
  EXPECT_EQ(fake.writes, (Writes{{1, "a"}, {2, "e"}, {1, "\x1b[?25l"}, {2, "f"}}));
}

TEST_F(DriverTest, SelectHandsOverBeforeSwitching) {
  // A slot that switches streams in the middle of a format.
  active_driver.slots.put_char = [](std::uint16_t v) {
    if (v == '|') {
      // Replaces the active slots, this lambda included, in the middle of the format. The rest,
      // "cd\n", goes through the error driver's own slot, which is why its line feed gains a
      // carriage return.
      select_driver(stderr_driver);
    } else {
      // Calling put_char here would enter this same slot again without end.
      raw_out_byte(static_cast<std::uint8_t>(v));
    }
  };
  print_format("ab|cd\n");
  EXPECT_EQ(fake.writes, (Writes{{1, "ab"}, {2, "cd\n\r"}}));
}

// A message with the longest name a command line carries leaves whole; a
// still longer output leaves in parts, every byte in order.
TEST_F(DriverTest, LongOutputs) {
  const std::string name(std::size_t{128} * 1024, 'n');
  select_driver(stderr_driver);
  print_format("\"%s\"\x82\xaa.\a\n", name.c_str());
  EXPECT_EQ(fake.writes, (Writes{{2, "\"" + name + "\"\x82\xaa.\a\n\r"}}));

  // Both records add up over a test, so they are emptied before the second output.
  fake.writes.clear();
  fake.err.clear();
  const std::string longer(3 * name.size(), 'x');
  print_format("%s", longer.c_str());
  // Only more than one part is required; where the output is divided is left open.
  EXPECT_GT(fake.writes.size(), 1u);
  EXPECT_EQ(fake.err, longer);
  for (const StreamWrite& write : fake.writes) EXPECT_EQ(write.stream, 2);
}

}  // namespace
}  // namespace hanpat::console
