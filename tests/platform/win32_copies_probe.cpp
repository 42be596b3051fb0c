// hanpat, or patview when the first argument is "patview", as they run,
// but with the replacing save that the programs never take under Wine:
// this program alone lets the save make its copies, so that a test sees
// each program's own message where the switch fails.
#include <cstring>

#include "driver/run_conversion.h"
#include "patview/patview.h"
#include "platform/system.h"
#include "platform/win32_choices.h"

int main(int argc, char** argv) {
  hanpat::platform::prepare_process();
  hanpat::platform::win32::allow_copies_under_wine();
  if (argc > 1 && std::strcmp(argv[1], "patview") == 0) {
    return hanpat::patview::run_patview(argc - 1, argv + 1);
  }
  return hanpat::driver::run_conversion(argc, argv);
}
