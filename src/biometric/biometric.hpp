#pragma once
// The five biometric commands over the key store and the presence check: their answers,
// rejection tags and sentences. `Env` says where the keys live and how a finger is asked for,
// so tests run the same code against a private bus and an in-memory store key.
#include <filesystem>
#include <string>

#include "fw/app.hpp"
#include "fw/ipc.hpp"
#include "key_store.hpp"
#include "presence.hpp"

namespace marrowleaf::biometric {

struct Env {
  std::filesystem::path folder;  // the key files
  StoreKeySource* keys = nullptr;
  PresenceCheck presence;
};

// The rejection tag of a failed availability check before a prompt, and of a failed prompt.
std::string tag_before_prompt(int code);
std::string tag_of_prompt(int code);

inline constexpr const char* kPromptClosedText = "The biometric prompt closed unexpectedly.";

bool available(Env& env);
fw::Answer authenticate(Env& env, const std::string& reason);
fw::Answer key_create(Env& env, const std::string& reason);
fw::Answer key_open(Env& env, const std::string& handle, const std::string& reason);
fw::Answer key_delete(Env& env, const std::string& handle);

// The command bodies of the dispatcher (they take the application for its identifier). The
// three that prompt wait where they run: the dispatcher runs them on the blocking pool.
fw::Answer available_command(fw::App* app, const fw::Invoke& inv);
fw::Answer authenticate_command(fw::App* app, const fw::Invoke& inv);
fw::Answer key_create_command(fw::App* app, const fw::Invoke& inv);
fw::Answer key_open_command(fw::App* app, const fw::Invoke& inv);
fw::Answer key_delete_command(fw::App* app, const fw::Invoke& inv);

}  // namespace marrowleaf::biometric
