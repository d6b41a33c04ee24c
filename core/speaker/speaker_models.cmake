# Where the build finds the two speaker models: ../shared/models first, then what
# scripts/setup fetched from the model hub into .deps/speaker (each file with its
# commit in "<file>.revision" beside it).

# Sets `out_path` to the model file (empty when neither folder has it) and
# `out_revision` to its commit (empty when none is recorded).
function(dravo_locate_speaker_model file out_path out_revision)
  set(path "")
  set(revision "")
  foreach(dir "${DRAVO_SHARED_DIR}/models" "${DRAVO_DEPS_DIR}/speaker")
    if(EXISTS "${dir}/${file}")
      set(path "${dir}/${file}")
      if(EXISTS "${dir}/${file}.revision")
        file(STRINGS "${dir}/${file}.revision" revision LIMIT_COUNT 1)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dir}/${file}.revision")
      endif()
      break()
    endif()
  endforeach()
  set(${out_path} "${path}" PARENT_SCOPE)
  set(${out_revision} "${revision}" PARENT_SCOPE)
endfunction()

# One line when a model is missing: what the build lacks and how to get it.
function(dravo_report_speaker_models encoder segmenter)
  if(NOT encoder OR NOT segmenter)
    message(NOTICE "Speaker models not found: meetings will have no speaker separation (scripts/setup fetches "
                   "them where the model hub answers, or place voxceleb_resnet34_LM.onnx and segmentation-3.0.onnx "
                   "in ${DRAVO_SHARED_DIR}/models)")
  endif()
endfunction()
