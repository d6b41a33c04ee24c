# Where `make install` puts Dravo under its prefix (~/.local by default), shared by the
# install rules (cmake/install.cmake) and `make uninstall` (cmake/uninstall.cmake).
set(DRAVO_INSTALL_DIR "lib/dravo")                  # the program and its runtime files
set(DRAVO_INSTALL_LAUNCHER "bin/dravo-app")         # a link to the program, on PATH
set(DRAVO_INSTALL_DESKTOP "share/applications/dravo.desktop")
set(DRAVO_INSTALL_ICON "share/icons/hicolor/scalable/apps/dravo.svg")

# The Exec= value that runs `program` with `extra` after it: the path in double quotes
# (`"`, '`', '$' and '\' take a backslash, '%' is doubled), then the string escapes.
function(dravo_desktop_exec out program extra)
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(value "\"${quoted}\"${extra}")
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# This user's launch-at-login entry (as the program finds it).
function(dravo_autostart_entry out)
  if(DEFINED ENV{XDG_CONFIG_HOME} AND "$ENV{XDG_CONFIG_HOME}" MATCHES "^/")
    set(${out} "$ENV{XDG_CONFIG_HOME}/autostart/dravo.desktop" PARENT_SCOPE)
  else()
    set(${out} "$ENV{HOME}/.config/autostart/dravo.desktop" PARENT_SCOPE)
  endif()
endfunction()
