# Turns the page script into a C++ source file (run at build time).
file(READ "${IN}" content)
file(WRITE "${OUT}" "// Generated from page/fw.js.\n#include \"internal.hpp\"\n\nnamespace fw::detail {\nconst char* page_script_source() {\n  return R\"FWJS(${content})FWJS\";\n}\n}  // namespace fw::detail\n")
