# Read by the llama-server build (CMAKE_PROJECT_INCLUDE): its sources are compiled in
# batches (a unity build), which parse their shared headers once and so take about
# half the compile time, and only the compute kernels get the full optimisation (below). The files below define helpers under names another file of
# their batch also defines, or must not see the headers an earlier file included:
# they keep a unit of their own.
include_guard(GLOBAL)
function(dravo_llama_alone)
  set(alone
    ggml/src:ggml/src/ggml-cpu/arch/x86/repack.cpp
    src:src/models/gemma4.cpp
    common:common/chat.cpp
    common:common/json.cpp
    tools/mtmd:tools/mtmd/mtmd-helper.cpp
    tools/mtmd:tools/mtmd/mtmd-helper-gen.cpp)
  foreach(entry IN LISTS alone)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 dir)
    list(GET parts 1 file)
    set_source_files_properties("${CMAKE_SOURCE_DIR}/${file}" DIRECTORY "${CMAKE_SOURCE_DIR}/${dir}"
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL dravo_llama_alone)

# The kernels (ggml) keep the release build's -O3: they are the server's time per token.
# The rest gets -O1: the model library (graph building, tokenizer, sampling), which runs
# once per token or request around the kernels' work (-O1 takes a quarter off its compile
# against -O2), and the request handling around it (the HTTP server, its JSON, chat
# templates, argument parsing, and the image support the server links but is never asked
# for). Together they are about two thirds of the build's compile time.
function(dravo_llama_optimisation)
  foreach(t llama llama-common server-context llama-server-impl llama-server cpp-httplib mtmd)
    if(TARGET ${t})
      set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -O1)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL dravo_llama_optimisation)
