# `make dist` (cmake -DBUILD=... -DOUT=... [-DKEY=...] [-DURL=...] [-DNOTES_FILE=...] [-DPROGRAM=...]
# -P cmake/install_dist.cmake):
# the release of this build as the updater takes it. The program is installed into a
# staging prefix and its folder packed as dravo-{version}-linux-x86_64.tar.gz (its files,
# each once, relative to the folder, the install marker included), signed with minisign (KEY, by
# default the build's own key) under the trusted comment "dravo {version} linux x86_64",
# and described by latest.json, which offers it at URL (default: the archive's file://
# address, a placeholder: the updater downloads over https, or http from this machine).
include("${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake")
foreach(var BUILD OUT)
  if(NOT ${var})
    message(FATAL_ERROR "dist: ${var} is not set")
  endif()
endforeach()
if(NOT KEY)
  set(KEY "${BUILD}/update-key/minisign.key")
endif()
find_program(MINISIGN minisign REQUIRED)

set(stage "${OUT}/stage")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${stage}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(folder "${stage}/${DRAVO_INSTALL_DIR}")
# PROGRAM: a program packed in place of the installed dravo-app (the updater tests pack
# the build's release program that reports another version over the same module).
if(PROGRAM)
  file(COPY_FILE "${PROGRAM}" "${folder}/dravo-app")
  file(CHMOD "${folder}/dravo-app" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endif()
execute_process(COMMAND "${folder}/dravo-app" --version OUTPUT_VARIABLE banner OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^dravo-app " "" version "${banner}")
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "dist: dravo-app --version printed '${banner}'")
endif()

set(name "dravo-${version}-linux-x86_64.tar.gz")
set(archive "${OUT}/${name}")
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*" "${folder}/.*")
list(SORT entries)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${archive}" --format=pax -- ${entries}
  WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${archive}.minisig")
execute_process(COMMAND "${MINISIGN}" -S -s "${KEY}" -t "dravo ${version} linux x86_64" -m "${archive}"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(READ "${archive}.minisig" signature)

if(NOT URL)
  set(URL "file://${archive}")
endif()
set(manifest "{}")
string(JSON manifest SET "${manifest}" version "\"${version}\"")
string(JSON manifest SET "${manifest}" notes "null")
if(NOTES_FILE)
  file(READ "${NOTES_FILE}" notes)
  string(REPLACE "\\" "\\\\" notes "${notes}")
  string(REPLACE "\"" "\\\"" notes "${notes}")
  string(REPLACE "\n" "\\n" notes "${notes}")
  string(JSON manifest SET "${manifest}" notes "\"${notes}\"")
endif()
string(JSON manifest SET "${manifest}" url "\"${URL}\"")
string(REPLACE "\\" "\\\\" signature "${signature}")
string(REPLACE "\"" "\\\"" signature "${signature}")
string(REPLACE "\n" "\\n" signature "${signature}")
string(JSON manifest SET "${manifest}" signature "\"${signature}\"")
file(WRITE "${OUT}/latest.json" "${manifest}\n")
file(REMOVE_RECURSE "${stage}")
message(STATUS "dist: ${archive}, ${archive}.minisig, ${OUT}/latest.json")
