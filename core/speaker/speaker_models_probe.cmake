# Script mode (cmake -DDRAVO_SHARED_DIR=... -DDRAVO_DEPS_DIR=... -P): what a configure
# would embed, for the setup step's test.
include("${CMAKE_CURRENT_LIST_DIR}/speaker_models.cmake")
dravo_locate_speaker_model(voxceleb_resnet34_LM.onnx encoder encoder_revision)
dravo_locate_speaker_model(segmentation-3.0.onnx segmenter segmenter_revision)
dravo_report_speaker_models("${encoder}" "${segmenter}")
message(NOTICE "encoder=${encoder} revision=${encoder_revision}")
message(NOTICE "segmenter=${segmenter} revision=${segmenter_revision}")
