# Permission tables (included from config/CMakeLists.txt): the capability files
# of our two windows become C++ at build time.
set(ML_CAPABILITY_FILES
  ${CMAKE_CURRENT_LIST_DIR}/capabilities/main.json
  ${CMAKE_CURRENT_LIST_DIR}/capabilities/about.json)

add_executable(gen_permission_tables ${CMAKE_CURRENT_LIST_DIR}/permissions/gen_permission_tables.cpp)
target_link_libraries(gen_permission_tables PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(gen_permission_tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(ML_PERMISSION_TABLES_CPP ${CMAKE_CURRENT_BINARY_DIR}/permission_tables.cpp)
add_custom_command(
  OUTPUT ${ML_PERMISSION_TABLES_CPP}
  COMMAND gen_permission_tables --identifier ${ML_APP_IDENTIFIER} --out ${ML_PERMISSION_TABLES_CPP} ${ML_CAPABILITY_FILES}
  DEPENDS gen_permission_tables ${ML_CAPABILITY_FILES}
  COMMENT "Generating the permission tables"
  VERBATIM)

add_library(ml_config_permissions STATIC ${ML_PERMISSION_TABLES_CPP})
target_include_directories(ml_config_permissions PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ml_config_permissions PUBLIC ml_permissions)

if(TARGET ml_plugins)
  ml_add_gtest(permission_tables_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/permission_tables_test.cpp
    LIBS ml_config_permissions ml_plugins ml_app_config ml_temp_home)
endif()
