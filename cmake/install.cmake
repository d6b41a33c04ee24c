# `make install`: Dravo for one user under the prefix (cmake --install --prefix; DESTDIR
# stages it). The program, its application module and runtime files share one folder,
# so the program finds them beside itself, as it does in the build folder.
include("${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake")

set(dravo_installed_programs dravo-app)
if(TARGET dravo_application)
  list(APPEND dravo_installed_programs dravo_application)
endif()
install(TARGETS ${dravo_installed_programs}
  RUNTIME DESTINATION "${DRAVO_INSTALL_DIR}" LIBRARY DESTINATION "${DRAVO_INSTALL_DIR}")
if(TARGET dravo_onnxruntime)
  install(FILES "$<TARGET_PROPERTY:dravo_onnxruntime,IMPORTED_LOCATION>" DESTINATION "${DRAVO_INSTALL_DIR}")
endif()
# The local inference server as the build placed it beside dravo-app (pinned digests).
install(DIRECTORY "${PROJECT_BINARY_DIR}/app/llama-runtime" DESTINATION "${DRAVO_INSTALL_DIR}"
  USE_SOURCE_PERMISSIONS OPTIONAL)
# The marker that tells the updater this folder is a per-user installation it may replace.
install(CODE "file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DRAVO_INSTALL_DIR}/.dravo-install\" \"\")")
get_filename_component(dravo_icon_dir "${DRAVO_INSTALL_ICON}" DIRECTORY)
install(FILES "${PROJECT_SOURCE_DIR}/ui/public/icon.svg" DESTINATION "${dravo_icon_dir}" RENAME dravo.svg)

# The launcher link, the desktop file naming the installed program by its canonical
# path, and an existing launch-at-login entry pointed at the installed program.
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake\")
  set(DRAVO_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/dravo.desktop.in\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_desktop.cmake\")
")

# Install, run from PATH and uninstall in a private home, under services of its own (a display).
add_test(NAME install.InstallRunUninstall
  COMMAND ${DRAVO_SERVICES_TEST} bash "${PROJECT_SOURCE_DIR}/packaging/install_services_test.sh" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
set_tests_properties(install.InstallRunUninstall PROPERTIES LABELS services)
# The installed program finds, announces and opens a release from a server on this machine.
add_test(NAME install.UpdateAnnouncedFromALoopbackRelease
  COMMAND ${DRAVO_SERVICES_TEST} bash "${PROJECT_SOURCE_DIR}/packaging/update_services_test.sh" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
set_tests_properties(install.UpdateAnnouncedFromALoopbackRelease PROPERTIES LABELS services)
