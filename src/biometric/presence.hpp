#pragma once
// The presence check: a fingerprint verified by fprintd over its D-Bus interface on the
// system bus, while a small dialog shows the reason and a Cancel button. Its outcomes are
// LocalAuthentication's error codes, so the store's mapping of them holds on every platform.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace marrowleaf::biometric {

// LocalAuthentication's codes, as this check gives them.
enum Code : int {
  kSuccess = 0,
  kAuthenticationFailed = -1,  // a third finger that did not match
  kUserCancel = -2,            // Cancel, or the dialog closed
  kSystemCancel = -4,          // no end within the prompt's bound
  kPasscodeNotSet = -5,        // (the key store's own: its keyring item is missing)
  kNotAvailable = -6,          // no fprintd, or no reader
  kNotEnrolled = -7,           // no enrolled finger
  kOther = -1000,              // the reader or daemon failed
};

// What the user sees while a finger is awaited. Calls come from the checking thread; an
// implementation moves them where its toolkit wants them.
class PromptUi {
 public:
  virtual ~PromptUi() = default;
  // Shows the reason and "Touch the fingerprint reader"; `cancel` runs (on any thread) when the
  // user cancels or closes it.
  virtual void show(const std::string& reason, std::function<void()> cancel) = 0;
  // "Not recognised. Try again."
  virtual void retry() = 0;
  virtual void close() = 0;
};

// The GTK dialog, built and driven on the main thread through fw::post_to_main.
std::unique_ptr<PromptUi> gtk_prompt_ui();

constexpr std::chrono::milliseconds kPromptLimit{180'000};
constexpr int kBusTimeoutMs = 2000;

struct PresenceCheck {
  PromptUi* ui = nullptr;
  std::chrono::milliseconds limit = kPromptLimit;

  // Without a prompt: kSuccess, kNotAvailable or kNotEnrolled.
  int can_evaluate() const;
  // One verification with the dialog: kSuccess or the failure's code.
  int verify(const std::string& reason) const;
};

}  // namespace marrowleaf::biometric
