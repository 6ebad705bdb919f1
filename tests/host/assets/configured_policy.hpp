#pragma once
// The content security policy and the sync service's key of the application's configuration,
// for servers of the embedded table that run without the whole application (the loopback
// test server): the page scheme serves the app page with both.

#include <string>

namespace marrowleaf {

std::string configured_page_policy();
std::string configured_sync_key();

}  // namespace marrowleaf
