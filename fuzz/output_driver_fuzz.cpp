// The output drivers on any character values, through both streams.
//
// Input: steps of four bytes each. Byte 0: bit 0 selects standard error
// instead of standard output before the step; bit 1 makes the step a
// put_repeat instead of a put_char; bit 4 is bit 8 of the repeat count.
// Bytes 1 and 2: the character value, low byte first. Byte 3: the low byte
// of the repeat count.
//
// Checked: each stream receives exactly what the driver rules give for the
// values sent while its record was selected, and nothing else; each step's
// bytes leave in one call, none for a step that sends nothing;
// select_driver gives the record selected before.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "driver_model.h"
#include "platform/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hanpat;
  using fuzz::check;
  platform::FakeSystem fake;
  platform::System* previous = platform::use_system(&fake);
  console::select_driver(console::stdout_driver);

  std::string expected_out;
  std::string expected_err;
  bool to_stderr = false;
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const std::uint8_t step = data[at];
    const auto value = static_cast<std::uint16_t>(data[at + 1] | (data[at + 2] << 8));
    const auto count = static_cast<std::uint16_t>(data[at + 3] | ((step & 16) << 4));

    const bool wants_stderr = (step & 1) != 0;
    const console::OutputDriver& was =
        console::select_driver(wants_stderr ? console::stderr_driver : console::stdout_driver);
    check(&was == (to_stderr ? &console::stderr_driver : &console::stdout_driver),
          "select_driver gives the record selected before");
    to_stderr = wants_stderr;

    std::string sent;
    const std::size_t calls_before = fake.writes.size();
    if ((step & 2) != 0) {
      console::put_repeat(value, count);
      for (std::uint16_t i = 0; i < count; ++i) sent += fuzz::expected_put_char(value);
    } else {
      console::put_char(value);
      sent = fuzz::expected_put_char(value);
    }
    (to_stderr ? expected_err : expected_out) += sent;
    check(fake.writes.size() == calls_before + (sent.empty() ? 0 : 1),
          "a step's bytes leave in one call, and a step without bytes makes none");
    check(sent.empty() ||
              (fake.writes.back().stream == (to_stderr ? 2 : 1) && fake.writes.back().bytes == sent),
          "the one call holds the step's bytes, on its stream");
  }
  console::select_driver(console::stdout_driver);
  platform::use_system(previous);

  check(fake.out == expected_out, "standard output receives exactly its values by the rules");
  check(fake.err == expected_err, "standard error receives exactly its values by the rules");
  check(fake.calls.empty(), "no file is touched");
  return 0;
}
