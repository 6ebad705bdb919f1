/*
 * Hands the command line to marrowleaf::run; main has no return statement, so a normal return ends
 * with status 0.
 */
#include "src/lib.hpp"

int main(int argc, char** argv) { marrowleaf::run(argc, argv); }
