// The resources plugin "resources": close {rid} releases a handle that another
// plugin gave the calling window (today: the files of fs's open); another
// window's handles are not its to close.
#pragma once

#include "fw/app.hpp"

namespace fw::resources {

Plugin plugin();

}  // namespace fw::resources
