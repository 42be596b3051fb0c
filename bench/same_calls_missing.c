/* Yardstick: hanpat's system calls on a name that no file has: the failed
 * open and the message, in one write, in hanpat's order, from C with
 * nothing around them. The message is hanpat's, in Shift-JIS, with the line
 * end its console writes; standard error is taken to be no terminal (hanpat
 * writes UTF-8 to one that shows it), as bench/compare.sh and the runner
 * make it. compare.sh counts the calls of both and stops when they differ.
 *
 *   same_calls_missing NAME */
#include "yardstick.h"

/* "NAME" cannot be found. */
static const char kNotFound[] =
    "\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.\a\n\r";

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  prepare_process();
  const char* name = take_name(argv[1]);
  if (open_to_load(name) >= 0) off_path(name, "a file");           /* open_read */
  (void)isatty(STDERR_FILENO);                                     /* stderr_is_utf8_terminal */
  char message[kMaxName + sizeof kNotFound + 2];
  const int length = snprintf(message, sizeof message, "\"%s\"%s", name, kNotFound);
  if (length < 0 || (size_t)length >= sizeof message) return 1;
  if (write(STDERR_FILENO, message, (size_t)length) != length) return 1; /* report_file_error */
  return 1;
}
