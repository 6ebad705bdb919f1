# Tray mode (included from src/CMakeLists.txt); its window test is in tests/window.
add_library(ml_tray_mode STATIC ${CMAKE_CURRENT_LIST_DIR}/tray_mode.cpp)
target_include_directories(ml_tray_mode PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ml_tray_mode PUBLIC fw ml_pending_opens)
target_link_libraries(marrowleaf_lib PUBLIC ml_tray_mode)
