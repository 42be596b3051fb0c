// The whole conversion (load, header test, narrowing, save) of any file
// content on the in-memory services, with one operation refused.
//
// Input: eight bytes of plan, then the file's content (at most 70,000
// bytes).
//   0     the operation refused: a row of kRefusable; any larger value: none
//   1     bits 0-1: which call of it, less one; bit 2: the file is
//         read-only; bit 3: the disk's room is limited; bit 4: the content
//         is repeated up to the size in bytes 5-7
//   2     the MS-DOS failure number given (0 stands for 31)
//   3-4   the room in bytes, low byte first
//   5-7   the size to repeat the content up to, modulo 70,001
//
// Checked: the run ends with status 0 or 1; the file keeps its length and
// holds either what it held or its narrowed content followed by its old
// tail, never anything in between; a success leaves exactly what a run
// without any failure leaves; a failure leaves the file as it was, except
// after a refused close, which the save reports once the narrowed content is
// written; a run without any refusal ends as a run on the content alone
// would; one message on standard error for a failure, none otherwise; no
// handle open, no lock held, no signal held back and no other file left
// afterwards, unless the removal of the copy was refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/run_conversion.h"
#include "driver_model.h"
#include "error/error_code.h"
#include "platform/fake_system.h"
#include "support/pattern_oracle.h"

namespace hanpat::fuzz {
namespace {

using platform::Op;

/// The operations that a run may have refused: every file operation.
constexpr const Op* kRefusable = platform::kAllOps;
constexpr std::size_t kRefusableCount = std::size(platform::kAllOps);

constexpr std::size_t kPlanSize = 8;
constexpr std::size_t kMaxContent = 70000;
constexpr std::size_t kMaxLoad = 65279;
constexpr std::size_t kHeader = 32;
constexpr std::size_t kUnlimited = SIZE_MAX;

struct Plan {
  bool refuses = false;
  Op op = Op::open_read;
  int occurrence = 1;
  int failure = 0;
  bool read_only = false;
  std::size_t room = kUnlimited;
};

std::vector<std::uint8_t> parse(const std::uint8_t* data, std::size_t size, Plan& plan) {
  std::uint8_t head[kPlanSize] = {};
  for (std::size_t i = 0; i < kPlanSize && i < size; ++i) head[i] = data[i];
  plan.refuses = head[0] < kRefusableCount;
  if (plan.refuses) plan.op = kRefusable[head[0]];
  plan.occurrence = 1 + (head[1] & 3);
  plan.read_only = (head[1] & 4) != 0;
  if ((head[1] & 8) != 0) plan.room = head[3] | (head[4] << 8);
  plan.failure = head[2] != 0 ? head[2] : platform::kGeneralFailure;

  const std::uint8_t* body = data + std::min(size, kPlanSize);
  std::vector<std::uint8_t> content(body, data + size);
  if ((head[1] & 16) != 0) {
    const std::size_t repeated = (head[5] | (head[6] << 8) | (head[7] << 16)) % (kMaxContent + 1);
    std::vector<std::uint8_t> long_content(repeated, 0);
    for (std::size_t i = 0; i < repeated && !content.empty(); ++i) {
      long_content[i] = content[i % content.size()];
    }
    content = long_content;
  }
  if (content.size() > kMaxContent) content.resize(kMaxContent);
  return content;
}

/// Whether the `occurrence`-th call of `op` was made, so that its refusal
/// took effect.
bool was_called(const std::vector<std::string>& calls, Op op, int occurrence) {
  const std::string name = platform::op_name(op);
  int seen = 0;
  for (const std::string& call : calls) {
    if (call == name || call.rfind(name + " ", 0) == 0) ++seen;
  }
  return seen >= occurrence;
}

void report(const Plan& plan, std::size_t size, int status, const char* what) {
  const std::string room = plan.room == kUnlimited ? "unlimited" : std::to_string(plan.room);
  (void)std::fprintf(stderr, "%zu bytes, %s call %d refused with %d%s, room %s, status %d\n",
                     size, plan.refuses ? platform::op_name(plan.op) : "no", plan.occurrence,
                     plan.failure, plan.read_only ? ", read-only" : "", room.c_str(), status);
  check(false, what);
}

}  // namespace
}  // namespace hanpat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hanpat;
  using fuzz::kHeader;
  fuzz::Plan plan;
  const std::vector<std::uint8_t> before = fuzz::parse(data, size, plan);
  const bool wide = before.size() >= kHeader && before.size() <= fuzz::kMaxLoad && before[18] != 8;

  platform::FakeSystem fake;
  fake.file("F.pat").bytes = before;
  fake.file("F.pat").read_only = plan.read_only;
  if (plan.refuses) fake.refuse(plan.op, plan.failure, plan.occurrence);
  if (plan.room != fuzz::kUnlimited) fake.limit_room(plan.room);

  platform::System* previous = platform::use_system(&fake);
  console::select_driver(console::stdout_driver);
  error_code = 0;
  const char* argv[] = {"hanpat", "F", nullptr};
  int status = 0;
  const int ended = platform::exit_status([&] { status = driver::run_conversion(2, argv); });
  if (ended != 0) status = ended;
  console::select_driver(console::stdout_driver);
  platform::use_system(previous);

  auto fail = [&](const char* what) { fuzz::report(plan, before.size(), status, what); };
  const std::vector<std::uint8_t>& after = fake.file("F.pat").bytes;
  const std::vector<std::uint8_t> converted = wide ? testing::narrowed(before) : before;
  // A run without any failure converts a wide file and leaves any other as it is.
  const int clean_status = before.size() < kHeader || before.size() > fuzz::kMaxLoad ? 1 : 0;
  const bool refused = plan.refuses && fuzz::was_called(fake.calls, plan.op, plan.occurrence);
  const bool close_refused = refused && plan.op == platform::Op::close;

  if (status != 0 && status != 1) fail("the run ends with status 0 or 1");
  if (after.size() != before.size()) fail("the file keeps its length");
  if (after != before && after != converted) fail("the file holds its old or its narrowed content");
  if (status == 0 && (clean_status != 0 || after != converted)) fail("a success converts exactly");
  if (status == 1 && after != before && !close_refused) {
    fail("a failure leaves the file as it was");
  }
  if (!refused && !plan.read_only && plan.room == fuzz::kUnlimited && status != clean_status) {
    fail("a run without a refusal ends as the content decides");
  }
  if (!fake.out.empty()) fail("nothing goes to standard output");
  // Every message ends in period, bell, LF and CR, and holds no other bell.
  const std::string& err = fake.err;
  const bool one_message = err.size() > 4 && err.compare(err.size() - 4, 4, ".\a\n\r") == 0 &&
                           err.find('\a') == err.size() - 3;
  if (status == 1 && !one_message) fail("a failure prints one message");
  if (status == 0 && !fake.err.empty()) fail("a success prints nothing");
  if (fake.open_handles() != 0) fail("no handle stays open");
  if (fake.locked("F.pat")) fail("no lock stays held");
  if (fake.holding_signals()) fail("no signal stays held back");
  // Only a refused removal can leave the copy beside the font, or a refused
  // look at what the copy's name holds: nothing unseen is removed.
  const bool remove_refused =
      refused && (plan.op == platform::Op::remove_at || plan.op == platform::Op::status_at);
  if (fake.names.size() != 1 && !remove_refused) fail("no other file is left");
  return 0;
}
