# Tray mode (included from src/CMakeLists.txt): the module and its window test.
add_library(ml_tray_mode STATIC ${CMAKE_CURRENT_LIST_DIR}/tray_mode.cpp)
target_include_directories(ml_tray_mode PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ml_tray_mode PUBLIC fw ml_pending_opens)
target_link_libraries(marrowleaf_lib PUBLIC ml_tray_mode)

# Real windows and the tray's native widgets under $DISPLAY (Xvfb in scripts/test).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
ml_add_gtest(tray_mode_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_mode_window_test.cpp
  LIBS ml_commands PkgConfig::X11 LOCK x_menu_grab)  # its tray menu takes the pointer and its tray the display's tray selection, as fw_tray_test's do
