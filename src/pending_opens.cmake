# Files handed over by the system (included from src/CMakeLists.txt after
# marrowleaf_lib is defined); its tests are in tests/host and tests/window.
add_library(ml_pending_opens STATIC ${CMAKE_CURRENT_LIST_DIR}/pending_opens.cpp)
target_include_directories(ml_pending_opens PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ml_pending_opens PUBLIC ml_plugins ml_permissions)
target_link_libraries(marrowleaf_lib PUBLIC ml_pending_opens)
