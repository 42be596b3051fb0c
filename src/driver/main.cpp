/*
 * Prepares the process first, then exits with the status run_conversion returns.
 */
#include "driver/run_conversion.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  hanpat::platform::prepare_process();
  return hanpat::driver::run_conversion(argc, argv);
}
