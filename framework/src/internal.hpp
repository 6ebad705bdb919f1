#pragma once
// Framework internals shared between its source files.
#include <atomic>
#include <functional>
#include <string>

#include "fw/ipc.hpp"

namespace fw {

struct Resolver::State {
  std::string command;
  std::function<void(Answer)> finish;  // delivers the answer; called at most once, any thread
  std::atomic<bool> done{false};
  ~State();
};

namespace detail {
void mark_main_thread();
// The page script for one webview (label filled in), followed by the plugins' scripts.
const char* page_script_source();
// The framework script with the label filled in.
std::string page_script(const std::string& label);
}  // namespace detail

}  // namespace fw
