// The resources plugin "resources": close {rid} releases a handle that another
// plugin gave the page (today: the files of fs's open).
#pragma once

#include "fw/app.hpp"

namespace fw::resources {

Plugin plugin();

}  // namespace fw::resources
