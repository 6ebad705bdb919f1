// One biometric command per process against the user's keyring, for the keyring test:
//   biometric_probe create | open HANDLE | delete HANDLE
// prints the answer as JSON, or {"rejected": text}. It shows no dialog: the fake fprintd
// decides each prompt's outcome.
#include <iostream>

#include "biometric.hpp"
#include "fw/paths.hpp"

int main(int argc, char** argv) {
  using namespace marrowleaf::biometric;
  if (argc < 2) return 2;
  const std::string command = argv[1];
  const std::string handle = argc > 2 ? argv[2] : "";
  SecretServiceKeySource keys("app.marrowleaf.test");
  Env env;
  env.folder = *fw::paths::app_data_dir("app.marrowleaf.test") / "keystore";
  env.keys = &keys;
  fw::Answer answer = command == "create"   ? key_create(env, "Enable biometric unlock")
                      : command == "open"   ? key_open(env, handle, "Unlock")
                      : command == "delete" ? key_delete(env, handle)
                      : command == "available" ? fw::Answer(fw::Json(available(env)))
                                               : fw::Answer(fw::Rejection{"unknown command"});
  if (const auto* r = std::get_if<fw::Rejection>(&answer)) std::cout << fw::Json{{"rejected", r->message}}.dump() << '\n';
  else std::cout << std::get<fw::Json>(answer).dump() << '\n';
  return 0;
}
