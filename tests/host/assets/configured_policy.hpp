#pragma once
// The content security policy of the application's configuration, for servers of the
// embedded table that run without the whole application (the loopback test server).

#include <string>

namespace marrowleaf {

std::string configured_page_policy();

}  // namespace marrowleaf
