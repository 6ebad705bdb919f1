/*
 * Passes the command line to mlsync::run and returns its result as the exit status.
 */
#include "run.h"

int main(int argc, char** argv) { return mlsync::run(argc, argv); }
