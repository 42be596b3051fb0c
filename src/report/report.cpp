#include "report/report.h"

#include <cstdlib>

#include "console/console.h"
#include "error/error_code.h"
#include "platform/system.h"

namespace hanpat::report {

// The Japanese texts as their Shift-JIS bytes, each row with the same text
// in UTF-8. Each ends with the single-byte period, a bell and a line end.
constinit const ErrorMessageEntry kErrorMessages[7] = {
    {ERR_NOT_FOUND,
     "\"%s\"\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.\a\n",
     "\"%s\"が見つかりません.\a\n"},
    {ERR_ACCESS,
     "\"%s\"\x82\xcd\x83\x41\x83\x4e\x83\x5a\x83\x58\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1.\a\n",
     "\"%s\"はアクセスできません.\a\n"},
    {ERR_NO_MEMORY,
     "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1.\a\n",
     "メモリが足りません.\a\n"},
    {ERR_INVALID,
     "\x83\x70\x83\x89\x83\x81\x81\x5b\x83\x5e\x82\xcc\x90\x94\x82\xaa\x88\xe1\x82\xa2\x82\xdc"
     "\x82\xb7.\a\n",
     "パラメータの数が違います.\a\n"},
    {ERR_DISK_FULL,
     "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x82\xa2\x82\xc1\x82\xcf\x82\xa2\x82\xc5"
     "\x82\xb7.\a\n",
     "ディスクがいっぱいです.\a\n"},
    {ERR_BAD_HEADER,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x77\x83\x62\x83\x5f\x82\xaa\x95\x73\x90\xb3"
     "\x82\xc5\x82\xb7.\a\n",
     "ファイルのヘッダが不正です.\a\n"},
    {0,
     "\x83\x47\x83\x89\x81\x5b #%02d \x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd.\a\n",
     "エラー #%02d が発生しました.\a\n"},
};

void report_file_error(const char* name) {
  if (error_code == 0) return;

  const ErrorMessageEntry* entry = kErrorMessages;
  // Codes are 8 bits, compared with the whole 16-bit code: 300 matches none.
  while (entry->code != 0 && entry->code != error_code) ++entry;

  // A terminal that shows UTF-8 cannot be switched to Shift-JIS, as a
  // Windows console is: it gets the same text in its own encoding.
  const char* text = platform::system().stderr_is_utf8_terminal() ? entry->utf8 : entry->message;
  console::select_driver(console::stderr_driver);
  if (entry->code != 0) {
    console::print_format(text, name);
  } else {
    console::print_format(text, error_code);
  }
  exit_program(1);
}

void exit_program(int status) {
  // Bytes still collected, when the end comes inside a message, leave first.
  console::flush_output();
  platform::system().exit(status);
  std::abort();  // a System whose exit came back must not let the run go on
}

}  // namespace hanpat::report
