// The built service's path, in a file of its own: only this small file carries the build folder
// in its flags, so a clone elsewhere compiles the large test files from the compiler cache.
#include "live_service.h"

namespace mlsync::live {

const char* sync_binary() { return ML_SYNC_BINARY; }

}  // namespace mlsync::live
