# Shared dependencies and the helpers every folder's CMakeLists.txt uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tl-expected REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(GTest REQUIRED)

set(DRAVO_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "Folder scripts/setup unpacks into")
# llama-server may land in its folder after the configure (`make run` builds it in the
# background): the next build configures again and so places it and compiles its pin in.
if(IS_DIRECTORY "${DRAVO_DEPS_DIR}/llama-runtime")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DRAVO_DEPS_DIR}/llama-runtime")
endif()
set(DRAVO_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared" CACHE PATH "The shared models and test data")
# How ctest runs a test labelled "services": in private services of its own.
set(DRAVO_SERVICES_TEST bash "${PROJECT_SOURCE_DIR}/scripts/services-test")
# Services tests that run with no other test beside them: meetings process both tracks'
# audio in real time (echo canceller, denoiser, recognition keep pace with the audio or
# fall behind it), and the local cleanup server answers within the cleanup's deadline.
set(DRAVO_SERVICES_ALONE "^(MeetingApp|LocalCleanupApp)[.]")
# Services tests that also record and process audio in real time, lighter than a whole
# meeting in the application (a meeting's tracks; the real Standard model's dictations,
# whose long one is 400 CPU-seconds): they take four processor slots, so on two cores
# (services at ctest -j4, two slots a core) they run beside no other test, and with more
# cores beside fewer than the rest do. The
# other services tests mostly wait (for a window, a notice, a sound server) and take one.
# The real model's long dictation decodes about three times its 77 s of speech while the
# key is held (segments, then numbers across a cut again together): it takes eight slots,
# so on up to four cores no other test runs beside it. With four (services at -j8) an
# outside load on every core left it half of them, shared with another real-time test,
# and its decodes fell more than the release's two minutes behind.
set(DRAVO_SERVICES_HEAVY "^RealModelDictationApp[.]ALongDictation")
# The longest tests (6 to 8 minutes of real-time recognition on two cores): started first,
# so the short ones fill the cores beside them instead of one of them running on alone
# at the end. ctest orders by COST only until it has measured costs of its own
# (Testing/Temporary/CTestCostData.txt), that is on a cold run.
set(DRAVO_TESTS_FIRST "^(RealModelDictationApp|SegmentedDictationOnRealWeights)[.]A?LongDictation")
# The real desktops' tests (a nested kwin_wayland or mutter with XWayland, their portals
# and the application) take four slots too: beside three other tests on two cores the
# compositor carried a keystroke or a shortcut's signals hundreds of milliseconds late.
set(DRAVO_SERVICES_REALTIME
    "^((TracksServices|SessionServices|RepairServices|EchoSwitchServices|TrackServer|TrackServices|RealModelDictationApp)|(KdePlasmaDesktop|GnomeDesktop)[A-Za-z]*)[.]")
# Tests on the real models that only compute (recorded or synthesised speech through the
# recognisers, the segmenter and the voices: no device, no server, no deadline), labelled
# "compute": `make test` runs them at idle priority beside the services tests, in the
# processor time those leave, so how long they take depends on those: their time limit is
# half an hour (the longest takes about 300 CPU-seconds).
set(DRAVO_TESTS_COMPUTE
    "^(StandardOnRealWeights|StandardModel|SegmentedDictationOnRealWeights|SegmentationOnRealWeights|PiperVoices)[.]")

# ONNX Runtime as unpacked by scripts/setup: link exactly the library that ships.
if(EXISTS "${DRAVO_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1" AND NOT TARGET dravo_onnxruntime)
  add_library(dravo_onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(dravo_onnxruntime PROPERTIES
    IMPORTED_LOCATION "${DRAVO_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${DRAVO_DEPS_DIR}/onnxruntime/include"
    INTERFACE_COMPILE_DEFINITIONS "ORT_API_MANUAL_INIT")
endif()

# Test objects (and the fuzz drivers') are built for running tests, not for stepping
# through: light optimisation and line tables only, which more than halves their
# compile time. The code under test is the libraries', built as the program is.
set(DRAVO_TEST_COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Og;-g1>")

# Precompiled headers: nearly every unit includes much of the standard library, fmt and
# tl::expected, which take about two seconds of each unit's compile to parse. The first
# library (the ground floor) precompiles them once and every other library reuses that;
# the first test binary does the same for the test binaries, with GoogleTest (their
# units are position-independent executables', which a library's header cannot serve).
# Only system headers go in: their text is the same in every checkout, so the compiler
# cache serves the precompiled header, and with it the units that use it, to any folder.
set(DRAVO_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h> <tl/expected.hpp>)
# GLib's and PulseAudio's flags define _REENTRANT (a no-op beside the compiler's
# _GNU_SOURCE), and the ground library's users get its ASIO_* flags; a precompiled header
# serves only units that agree on them: every unit defines them (they change nothing in a
# unit that includes neither).
add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:_REENTRANT> $<$<COMPILE_LANGUAGE:CXX>:ASIO_STANDALONE>
                        $<$<COMPILE_LANGUAGE:CXX>:ASIO_NO_DEPRECATED>)
# dravo_precompiled(target kind [headers...]): the first target of a kind precompiles
# the headers, the others of that kind reuse its result.
function(dravo_precompiled target kind)
  get_property(first GLOBAL PROPERTY DRAVO_PCH_${kind})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    set_property(GLOBAL PROPERTY DRAVO_PCH_${kind} ${target})
    target_precompile_headers(${target} PRIVATE ${DRAVO_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# Drops from the list named by `var` the files under a subfolder that has a
# CMakeLists.txt of its own: that subfolder is a library of its own.
function(dravo_drop_nested var)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  set(kept ${${var}})
  foreach(cm IN LISTS nested)
    get_filename_component(dir "${cm}" DIRECTORY)
    list(FILTER kept EXCLUDE REGEX "^${dir}/")
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# dravo_batches(out name files...)
# Compiles the files in batches of sixteen, which parse their shared headers once (against
# batches of eight, a quarter less compile time for the units that merge): a batch
# includes its files by their path in the source tree (not an absolute one), so the
# compiler cache serves a checkout in any folder. A file listed in DRAVO_UNITY_ALONE, or
# one that includes X11's headers (whose macros break the files after it), keeps a unit
# of its own; the X11 ones also go without the precompiled headers. Sets `out` to the
# units to compile.
function(dravo_batches out name)
  set(units "")
  set(batched "")
  foreach(s ${ARGN})
    get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    file(STRINGS "${abs}" x11 REGEX "^#include <X11/" LIMIT_COUNT 1)
    if(x11)
      # X11's macros (None, Bool, Status) must not meet the precompiled headers' names.
      set_source_files_properties("${abs}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      list(APPEND units "${abs}")
    elseif(rel IN_LIST DRAVO_UNITY_ALONE)
      # Its own unit, which still starts from the precompiled headers.
      list(APPEND units "${abs}")
    else()
      list(APPEND batched "${rel}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count GREATER 0)
    math(EXPR last "(${count} - 1) / 16")
    foreach(n RANGE ${last})
      math(EXPR first "${n} * 16")
      list(SUBLIST batched ${first} 16 files)
      # Files name their log target kTarget (some kLog), their command table kBodies and
      # its state kAppState, each in a namespace of its own file: in a batch, each file's
      # names are made its own.
      set(text "")
      set(i 0)
      foreach(f IN LISTS files)
        foreach(name kTarget kLog kBodies kAppState)
          string(APPEND text "#define ${name} ${name}_${i}\n")
        endforeach()
        string(APPEND text "#include \"${f}\"\n#undef kTarget\n#undef kLog\n#undef kBodies\n#undef kAppState\n")
        math(EXPR i "${i} + 1")
      endforeach()
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_${n}.cpp")
      file(CONFIGURE OUTPUT "${unit}" CONTENT "${text}" @ONLY)
      # The compiler takes the included files for headers, and so warns of their
      # anonymous-namespace types inside templates, which in a file of its own is fine.
      set_source_files_properties("${unit}" PROPERTIES COMPILE_OPTIONS "-Wno-subobject-linkage")
      list(APPEND units "${unit}")
    endforeach()
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# dravo_library(NAME name [DEPS targets...])
# One static library from every .cpp of the calling folder except tests (*_test.cpp),
# fuzz targets (*_fuzz.cpp) and benchmarks (*_bench.cpp); sources in subfolders are
# included too. A folder without sources becomes an interface library.
function(dravo_library)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY DRAVO_LIBRARIES ${A_NAME})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench|_main|/main)\\.cpp$")
  dravo_drop_nested(srcs)
  if(srcs)
    dravo_batches(units ${A_NAME} ${srcs})
    add_library(${A_NAME} STATIC ${units})
    dravo_optimisation(${A_NAME})
    dravo_precompiled(${A_NAME} library)
    target_include_directories(${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
endfunction()

# dravo_tests(NAME binary DEPS targets... [LABELS labels...] [SOURCES files...])
# One test binary from the folder's *_test.cpp files (or the SOURCES given), registered
# test by test. Tests that need the services of scripts/with-services carry the label
# "services" and each runs in private services of its own (scripts/services-test), so
# they run side by side; globbed *_services_test.cpp files go to a second binary, NAME
# with "_services_tests" in place of "_tests", so labelled; globbed *_weights_test.cpp
# files, which need the real models, to one labelled "models".
include(${CMAKE_CURRENT_LIST_DIR}/unity_alone.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/optimisation.cmake)
function(dravo_tests)
  cmake_parse_arguments(A "" "NAME" "DEPS;LABELS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
    dravo_drop_nested(srcs)
    # Globbed *_services_test.cpp files form a second binary that runs under the services.
    set(svc ${srcs})
    list(FILTER svc INCLUDE REGEX "_services_test\\.cpp$")
    list(FILTER srcs EXCLUDE REGEX "_services_test\\.cpp$")
    if(svc AND NOT "services" IN_LIST A_LABELS)
      string(REGEX REPLACE "_tests$" "" base "${A_NAME}")
      dravo_tests(NAME ${base}_services_tests DEPS ${A_DEPS} LABELS services ${A_LABELS}
                  SOURCES ${svc})
    endif()
    # Globbed *_weights_test.cpp files run on the real models of `make test-models`.
    set(real ${srcs})
    list(FILTER real INCLUDE REGEX "_weights_test\\.cpp$")
    list(FILTER srcs EXCLUDE REGEX "_weights_test\\.cpp$")
    if(real AND NOT "models" IN_LIST A_LABELS)
      string(REGEX REPLACE "_tests$" "" base "${A_NAME}")
      dravo_tests(NAME ${base}_weights_tests DEPS ${A_DEPS} LABELS models ${A_LABELS} SOURCES ${real})
    endif()
  endif()
  if(NOT srcs)
    return()
  endif()
  # Tests run under the services (real devices, servers and threads) keep a unit each, so
  # each program starts and ends as its own file lays out; the others go in batches.
  if("services" IN_LIST A_LABELS)
    set(units ${srcs})
  else()
    dravo_batches(units ${A_NAME} ${srcs})
  endif()
  add_executable(${A_NAME} ${units})
  if(NOT "services" IN_LIST A_LABELS AND NOT "models" IN_LIST A_LABELS)
    # `make test` builds these beside the services tests (target before_unit_tests).
    set_property(GLOBAL APPEND PROPERTY DRAVO_UNIT_TEST_TARGETS ${A_NAME})
  endif()
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${A_NAME} PRIVATE ${DRAVO_TEST_COMPILE_OPTIONS})
  dravo_precompiled(${A_NAME} tests <gmock/gmock.h> <gtest/gtest.h>)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE
    DRAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DRAVO_SHARED_DIR="${DRAVO_SHARED_DIR}"
    DRAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if("models" IN_LIST A_LABELS)
    target_compile_definitions(${A_NAME} PRIVATE DRAVO_TEST_MODELS_DIR="${PROJECT_BINARY_DIR}/test-models")
  endif()
  set(props "")
  if(A_LABELS)
    set(props PROPERTIES LABELS "${A_LABELS}")
  endif()
  if("services" IN_LIST A_LABELS)
    # ctest runs a program through its emulator; discovery lists the tests without services.
    set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${DRAVO_SERVICES_TEST}")
  endif()
  # The listing runs as the program is linked: for most test programs that is beside the
  # services tests at idle priority, where a loaded machine may leave it no processor
  # time until they end (seen: a minute). It waits as long as the tests that only compute.
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 1800 ${props})
  if("services" IN_LIST A_LABELS OR "models" IN_LIST A_LABELS)
    # Read by ctest after the discovered tests (their names are known only then).
    set(alone "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_alone.cmake")
    set(list_var "${A_NAME}_TESTS")
    file(CONFIGURE OUTPUT "${alone}" @ONLY CONTENT [=[
foreach(t IN LISTS @list_var@)
  if(t MATCHES "@DRAVO_SERVICES_ALONE@")
    set_tests_properties("${t}" PROPERTIES RUN_SERIAL TRUE)
  elseif(t MATCHES "@DRAVO_SERVICES_HEAVY@")
    set_tests_properties("${t}" PROPERTIES PROCESSORS 8)
  elseif(t MATCHES "@DRAVO_SERVICES_REALTIME@")
    set_tests_properties("${t}" PROPERTIES PROCESSORS 4)
  endif()
  if(t MATCHES "@DRAVO_TESTS_FIRST@")
    set_tests_properties("${t}" PROPERTIES COST 1000)
  endif()
  if(t MATCHES "@DRAVO_TESTS_COMPUTE@")
    set_tests_properties("${t}" PROPERTIES LABELS "@A_LABELS@;compute" TIMEOUT 1800)
  endif()
endforeach()
]=])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${alone}")
  endif()
endfunction()

# dravo_fuzz(NAME name SOURCES files... DEPS targets... [RUNS n])
# A fuzz target defines LLVMFuzzerTestOneInput. With clang and -DDRAVO_LIBFUZZER=ON it
# becomes a libFuzzer binary; otherwise it is linked with a driver that feeds it a
# bounded number of seeded random and mutated inputs and runs as an ordinary test.
option(DRAVO_LIBFUZZER "Build fuzz targets as libFuzzer binaries (clang only)" OFF)
if(DRAVO_LIBFUZZER)
  # Instrument every library too, so the fuzzer sees coverage of the code it drives.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
function(dravo_fuzz)
  cmake_parse_arguments(A "" "NAME;RUNS" "SOURCES;DEPS;SEEDS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  if(DRAVO_LIBFUZZER)
    add_executable(${A_NAME} ${A_SOURCES})
    target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  else()
    add_executable(${A_NAME} ${A_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp")
    target_compile_options(${A_NAME} PRIVATE ${DRAVO_TEST_COMPILE_OPTIONS})
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
    add_test(NAME ${A_NAME} COMMAND ${A_NAME} ${A_RUNS} ${A_SEEDS})
  endif()
endfunction()

# dravo_embed_model(TARGET target NAMESPACE ns SYMBOL symbol FILE file [PATH path] [INFO])
# Embeds ${DRAVO_SHARED_DIR}/models/${file} (or `path` when given and not empty) into
# `target` as `ns::symbol()`, a span over
# the bytes carried in the executable (read in place, never copied to a file). A build
# without the file gets an empty span. With INFO it also defines `ns::symbol_sha256()`
# and `ns::symbol_size()`, the file's digest and size taken at configure time (empty
# and 0 without the file); configure reruns when the file changes. The models share one
# section of their own (`dravo_models`), which the application module places in a
# segment of its own (app/CMakeLists.txt): the page cache holds a file in blocks of up
# to 2 MB, and a block that a mapping covers is mapped whole, so a block that held both
# the data a start reads and a model's bytes counted whole in the resident size.
function(dravo_embed_model)
  cmake_parse_arguments(A "INFO" "TARGET;NAMESPACE;SYMBOL;FILE;PATH" "" ${ARGN})
  set(model "${DRAVO_SHARED_DIR}/models/${A_FILE}")
  if(A_PATH)
    set(model "${A_PATH}")
  endif()
  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${A_SYMBOL}_data.cpp")
  set(sym "${A_SYMBOL}")
  set(info "")
  if(EXISTS "${model}")
    if(A_INFO)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${model}")
      file(SHA256 "${model}" digest)
      file(SIZE "${model}" size)
      set(info "std::string_view ${sym}_sha256() { return \"${digest}\"; }
uint64_t ${sym}_size() { return ${size}u; }
")
    endif()
    file(WRITE "${cpp}.in" "// Generated: ${sym} embedded from ${model}.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
__asm__(\".section dravo_models,\\\"a\\\",@progbits\\n.balign 16\\n.global dravo_${sym}_begin\\ndravo_${sym}_begin:\\n\"
        \".incbin \\\"${model}\\\"\\n.global dravo_${sym}_end\\ndravo_${sym}_end:\\n.previous\\n\");
extern \"C\" const uint8_t dravo_${sym}_begin[];
extern \"C\" const uint8_t dravo_${sym}_end[];
namespace ${A_NAMESPACE} {
std::span<const uint8_t> ${sym}() {
  return {dravo_${sym}_begin, static_cast<size_t>(dravo_${sym}_end - dravo_${sym}_begin)};
}
${info}}  // namespace ${A_NAMESPACE}
")
    set_source_files_properties("${cpp}" PROPERTIES OBJECT_DEPENDS "${model}")
  else()
    message(STATUS "${A_TARGET}: ${model} is absent; this build has no ${sym}")
    if(A_INFO)
      set(info "std::string_view ${sym}_sha256() { return {}; }
uint64_t ${sym}_size() { return 0; }
")
    endif()
    file(WRITE "${cpp}.in" "// Generated: this build carries no ${A_FILE}.
#include <cstdint>
#include <span>
#include <string_view>
namespace ${A_NAMESPACE} {
std::span<const uint8_t> ${sym}() { return {}; }
${info}}  // namespace ${A_NAMESPACE}
")
  endif()
  configure_file("${cpp}.in" "${cpp}" COPYONLY)
  target_sources(${A_TARGET} PRIVATE "${cpp}")
endfunction()
