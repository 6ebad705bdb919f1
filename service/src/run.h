#pragma once

namespace mlsync {

// The whole program: parse the command line, open the data folder, serve until told to stop.
int run(int argc, char** argv);

}  // namespace mlsync
