// The deep-link plugin "deep-link": the application's own URL schemes.
//
// On Linux a link arrives as a launch argument (the desktop entry registers
// x-scheme-handler/<scheme>). The links of the first launch are answered by
// get_current; links handed over later (a second launch, or files/URLs the
// system opens) raise the page event "deep-link://new-url" with the list of
// links as payload, and become the new current links.
//
// Configuration object: {"desktop": {"schemes": ["marrowleaf"]}}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fw/app.hpp"

namespace fw::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The arguments that are links of one of `schemes` ("<scheme>:", any case).
std::vector<std::string> links_among(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// Hands a later launch's arguments to the running plugin: when any is one of
// our links they become current and the new-URL event is sent. Returns
// whether there was a link. Callable from any thread.
bool handle_arguments(App& app, const std::vector<std::string>& args);

Plugin plugin();

}  // namespace fw::deep_link
