# Turns the notification plugin's page script into a C++ source file (run at build time).
file(READ "${IN}" content)
file(WRITE "${OUT}" "// Generated from notification.js.\n#include \"framework/plugins/notification.hpp\"\n\nnamespace fw::notification {\nconst char* page_script() {\n  return R\"MLJS(${content})MLJS\";\n}\n}  // namespace fw::notification\n")
