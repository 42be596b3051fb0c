/*
 * Hands the command line to run_patview and returns its exit status.
 */
#include "patview/patview.h"

int main(int argc, char** argv) { return hanpat::patview::run_patview(argc, argv); }
