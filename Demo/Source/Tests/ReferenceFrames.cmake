# The demo's frames at eleven music times against the pictures in Tests/ReferenceFrames/ (the
# application, archive and composition as the executable builds them, off screen). Frames that
# differ are written into Testing/ReferenceFrames/ of the build; scripts/update-reference-frames.sh
# makes new references.
fws_test(DemoReferenceFrameTests LABELS demo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/ReferenceFrameTests.cpp
  DEPS DemoLauncher DataArchive
  COST ${FWS_LONG_TEST_COST})
fws_test_decimal_comma(DemoReferenceFrameTests)
if(TARGET DemoReferenceFrameTests)
  target_compile_definitions(DemoReferenceFrameTests PRIVATE
    FWS_REFERENCE_FRAMES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Tests/ReferenceFrames"
    FWS_REFERENCE_FRAMES_OUTPUT="${CMAKE_BINARY_DIR}/Testing/ReferenceFrames")
endif()
# scripts/update-reference-frames.sh with stand-ins for this test program: a failed update
# keeps the reference frames (see UpdateReferenceFrames.sh).
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME UpdateReferenceFrames
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/UpdateReferenceFrames.sh ${CMAKE_BINARY_DIR}/Testing/UpdateReferenceFrames)
  set_tests_properties(UpdateReferenceFrames PROPERTIES LABELS app TIMEOUT 120)
  fws_test_tmpdir(UpdateReferenceFrames)
endif()
