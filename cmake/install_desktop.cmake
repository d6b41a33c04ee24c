# Install-time part of `make install` (run by cmake --install): the launcher link on
# PATH, the desktop file, and the launch-at-login entry. Expects install_layout.cmake
# and DRAVO_DESKTOP_TEMPLATE; CMAKE_INSTALL_PREFIX and DESTDIR are cmake --install's.
set(root "$ENV{DESTDIR}")
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(program "${prefix}/${DRAVO_INSTALL_DIR}/dravo-app")
# Entries name the program by its canonical path, as the program names itself.
if(root STREQUAL "")
  file(REAL_PATH "${program}" program)
endif()

set(launcher "${root}${prefix}/${DRAVO_INSTALL_LAUNCHER}")
get_filename_component(launcher_dir "${launcher}" DIRECTORY)
file(MAKE_DIRECTORY "${launcher_dir}")
file(REMOVE "${launcher}")
file(RELATIVE_PATH target "${prefix}/bin" "${prefix}/${DRAVO_INSTALL_DIR}/dravo-app")
file(CREATE_LINK "${target}" "${launcher}" SYMBOLIC)
message(STATUS "Installing: ${launcher} -> ${target}")

dravo_desktop_exec(DRAVO_EXEC "${program}" "")
set(desktop "${root}${prefix}/${DRAVO_INSTALL_DESKTOP}")
configure_file("${DRAVO_DESKTOP_TEMPLATE}" "${desktop}" @ONLY)
message(STATUS "Installing: ${desktop}")

# A launch-at-login entry that exists (the user turned it on) now starts the installed
# program; its other lines (Hidden=true among them) stay as they are.
if(root STREQUAL "")
  dravo_autostart_entry(entry)
  if(EXISTS "${entry}")
    dravo_desktop_exec(exec "${program}" " --background")
    file(READ "${entry}" text)
    string(REPLACE "\\" "\\\\" replacement "Exec=${exec}")
    string(REGEX REPLACE "(^|\n)Exec=[^\n]*" "\\1${replacement}" text "${text}")
    file(WRITE "${entry}.tmp" "${text}")
    file(CHMOD "${entry}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME "${entry}.tmp" "${entry}")
    message(STATUS "Updated: ${entry}")
  endif()
endif()
