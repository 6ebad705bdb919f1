# Files handed over by the system (included from src/CMakeLists.txt after
# marrowleaf_lib is defined): the module, its unit test, and its window test
# with a small harness application.
add_library(ml_pending_opens STATIC ${CMAKE_CURRENT_LIST_DIR}/pending_opens.cpp)
target_include_directories(ml_pending_opens PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ml_pending_opens PUBLIC ml_plugins ml_permissions)
target_link_libraries(marrowleaf_lib PUBLIC ml_pending_opens)

ml_add_gtest(pending_opens_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pending_opens_test.cpp
  LIBS ml_pending_opens)

add_executable(ml_pending_opens_harness ${CMAKE_CURRENT_LIST_DIR}/pending_opens_harness.cpp)
target_link_libraries(ml_pending_opens_harness PRIVATE ml_pending_opens ml_config_permissions)
set_target_properties(ml_pending_opens_harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

ml_add_gtest(pending_opens_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pending_opens_window_test.cpp
  LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(pending_opens_window_test PRIVATE ML_HARNESS_PATH="$<TARGET_FILE:ml_pending_opens_harness>")
target_include_directories(pending_opens_window_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(pending_opens_window_test ml_pending_opens_harness)
