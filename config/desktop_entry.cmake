# The desktop entry that makes "marrowleaf:" links (x-scheme-handler/marrowleaf)
# start the application with the link as an argument. Included from
# config/CMakeLists.txt. The build folder gets one pointing at the build's
# executable (for registering a development build per user); `cmake --install`
# installs one pointing at the installed executable.
include(GNUInstallDirs)
set(ML_DESKTOP_EXEC ${CMAKE_BINARY_DIR}/marrowleaf)
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/marrowleaf.desktop.in ${CMAKE_BINARY_DIR}/marrowleaf.desktop @ONLY)
set(ML_DESKTOP_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/marrowleaf)
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/marrowleaf.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/install/marrowleaf.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/marrowleaf.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
