/*
 * Turns the results of the key store and the presence check into the commands' answers and
 * rejection tags. The command functions build a Prompt where the work runs and hand its Env to the
 * plain function for the task. Opening a key first checks that it could open, then asks for the
 * user's presence, and only then unseals the secret. Creating a key sends the new handle through
 * that same path before the key is handed out.
 */
#include "biometric.hpp"

#include <exception>

#include "fw/paths.hpp"
#include "fw/runtime.hpp"

namespace marrowleaf::biometric {
namespace {

constexpr const char* kFailed = "failed";

fw::Answer reject(std::string tag) { return fw::Rejection{std::move(tag)}; }

// Owns what env only points to: env refers to keys and ui of this same object. Keep it where it
// was built, since after a move env.keys would still point into the old object.
struct Prompt {
  Env env;
  SecretServiceKeySource keys;
  std::unique_ptr<PromptUi> ui;
  explicit Prompt(const fw::App& app) : keys(app.info().identifier), ui(gtk_prompt_ui()) {
    // Without a data folder this becomes the relative path "keystore", which KeyStore::has_folder
    // refuses.
    env.folder = fw::paths::app_data_dir(app.info().identifier).value_or(std::filesystem::path()) / "keystore";
    env.keys = &keys;
    env.presence.ui = ui.get();
  }
};

// Runs `work` on the blocking pool and waits; a task that throws answers `failure`.
template <class F>
fw::Answer blocking(F work, const char* failure) {
  try {
    return fw::runtime::spawn_blocking(std::move(work)).get();
  } catch (const std::exception&) {
    return reject(failure);
  }
}

// Runs a prompt's `work` where it stands: the dispatcher already put it on the blocking pool;
// a task that throws answers `failure`.
template <class F>
fw::Answer prompting(F work, const char* failure) {
  // Going through blocking here would hold one pool thread while it waits for another.
  try {
    return work();
  } catch (const std::exception&) {
    return reject(failure);
  }
}

}  // namespace

std::string tag_before_prompt(int code) {
  switch (code) {
    case -8: return "cancelled";
    case -7: return "unenrolled";
    case -5: return "gone";
    default: return kFailed;  // -6 and every other
  }
}

// Wider than tag_before_prompt in what counts as cancelled: -4, for example, is "cancelled" when
// it comes from a prompt but "failed" when it comes from the check before one.
std::string tag_of_prompt(int code) {
  switch (code) {
    case -1: case -2: case -3: case -4: case -8: case -9: case -1004: return "cancelled";
    case -7: return "unenrolled";
    case -5: return "gone";
    default: return kFailed;
  }
}

bool available(Env& env) {
  // The order matters: keys is tested before it is dereferenced, and the bus and the presence
  // check are asked only once there is a folder.
  return env.keys && KeyStore(env.folder, *env.keys).has_folder() && env.keys->reachable() &&
         env.presence.can_evaluate() == kSuccess;
}

fw::Answer authenticate(Env& env, const std::string& reason) {
  const int code = env.presence.verify(reason);
  // Only a system cancel is a rejection; any other unsuccessful code is answered as a plain false.
  if (code == kSystemCancel) return reject(kPromptClosedText);
  return fw::Json(code == kSuccess);
}

fw::Answer key_open(Env& env, const std::string& handle, const std::string& reason) {
  const auto parsed = parse_handle(handle);
  if (!parsed || !env.keys) return reject(kFailed);
  KeyStore store(env.folder, *env.keys);
  if (!store.has_folder()) return reject(kFailed);
  int ready = env.presence.can_evaluate();
  if (ready == kSuccess) {
    // Checked before the prompt so that nobody is asked for a finger for a key that is already
    // gone. The store's status is translated into a presence code so that one tag function covers
    // both checks.
    const auto status = store.can_open(*parsed);
    ready = status == OpenStatus::Ok ? kSuccess : status == OpenStatus::Gone ? kPasscodeNotSet : kOther;
  }
  if (ready != kSuccess) return reject(tag_before_prompt(ready));
  if (const int code = env.presence.verify(reason); code != kSuccess) return reject(tag_of_prompt(code));
  Secret secret{};
  // The file or the store key may have vanished while the prompt was open, so Gone is still
  // possible here.
  const auto opened = store.open(*parsed, secret);
  if (opened != OpenStatus::Ok) return reject(opened == OpenStatus::Gone ? "gone" : kFailed);
  std::string hex = to_hex(secret.data(), secret.size());
  wipe(secret.data(), secret.size());
  fw::Json answer(hex);
  wipe(hex.data(), hex.size());
  return answer;
}

fw::Answer key_create(Env& env, const std::string& reason) {
  if (!available(env)) return reject("unsupported");
  KeyStore store(env.folder, *env.keys);
  auto made = store.create();
  if (!made) return reject("unsupported");
  const auto parsed = parse_handle(made->handle);
  // This asks for the user's presence and reads the key back from disk and keyring, which proves
  // that the handle works before anyone relies on it.
  fw::Answer opened = key_open(env, made->handle, reason);
  const std::string drawn = to_hex(made->secret.data(), made->secret.size());
  wipe(made->secret.data(), made->secret.size());
  const auto* rejected = std::get_if<fw::Rejection>(&opened);
  const auto* secret = std::get_if<fw::Json>(&opened);
  if (rejected || !secret || !secret->is_string() || secret->get<std::string>() != drawn) {
    // An unverified key must not stay behind as a file.
    if (parsed) store.remove(parsed->id);
    return reject(rejected && rejected->message == "cancelled" ? "cancelled" : kFailed);
  }
  return fw::Json{{"handle", made->handle}, {"secret", drawn}};
}

fw::Answer key_delete(Env& env, const std::string& handle) {
  // A handle that does not parse is ignored and still answered with null, as is a key file that is
  // already gone.
  if (const auto parsed = parse_handle(handle); parsed && env.keys) KeyStore(env.folder, *env.keys).remove(parsed->id);
  return fw::Json(nullptr);
}

fw::Answer available_command(fw::App* app, const fw::Invoke&) {
  if (!app) return fw::Json(false);
  return blocking([app] {
    Prompt p(*app);
    return fw::Answer(fw::Json(available(p.env)));
  }, kFailed);
}

fw::Answer authenticate_command(fw::App* app, const fw::Invoke& inv) {
  const auto reason = inv.arg<std::string>("reason");
  (void)inv.opt_arg<std::string>("cancelLabel");
  if (!app) return reject(kPromptClosedText);
  return prompting([app, reason] {
    Prompt p(*app);
    return authenticate(p.env, reason);
  }, kPromptClosedText);
}

fw::Answer key_create_command(fw::App* app, const fw::Invoke& inv) {
  const auto reason = inv.arg<std::string>("reason");
  if (!app) return reject(kFailed);
  return prompting([app, reason] {
    Prompt p(*app);
    return key_create(p.env, reason);
  }, kFailed);
}

fw::Answer key_open_command(fw::App* app, const fw::Invoke& inv) {
  const auto handle = inv.arg<std::string>("handle");
  const auto reason = inv.arg<std::string>("reason");
  if (!app) return reject(kFailed);
  return prompting([app, handle, reason] {
    Prompt p(*app);
    return key_open(p.env, handle, reason);
  }, kFailed);
}

fw::Answer key_delete_command(fw::App* app, const fw::Invoke& inv) {
  // A missing handle becomes an empty string, which parse_handle refuses, so the command then
  // deletes nothing.
  const auto handle = inv.opt_arg<std::string>("handle").value_or("");
  if (!app) return fw::Json(nullptr);
  return blocking([app, handle] {
    Prompt p(*app);
    return key_delete(p.env, handle);
  }, kFailed);
}

}  // namespace marrowleaf::biometric
