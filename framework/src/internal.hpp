#pragma once
// Framework internals shared between its source files.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "fw/ipc.hpp"

namespace fw {

struct Resolver::State {
  std::string command;
  std::function<void(Answer)> finish;  // delivers the answer; called at most once, any thread
  std::atomic<bool> done{false};
  ~State();
};

// A command's request body read by its Content-Type: JSON arguments (application/json;
// an empty body is no arguments), raw bytes (application/octet-stream; args null), or the
// refusal text for a body that is neither or not JSON.
struct ChannelBody {
  Json args = Json::object();
  std::optional<Bytes> body;
  std::optional<std::string> refusal;
};
ChannelBody read_channel_body(const std::string& command, const std::string& content_type, Bytes bytes);

namespace detail {
void mark_main_thread();
// The framework's page script, as written (page/fw.js).
const char* page_script_source();
// The framework script for one webview: its label and its channel key filled in.
std::string page_script(const std::string& label, const std::string& channel_key);
}  // namespace detail

}  // namespace fw
