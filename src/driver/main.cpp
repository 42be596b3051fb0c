#include "driver/run_conversion.h"

int main(int argc, char** argv) { return hanpat::driver::run_conversion(argc, argv); }
