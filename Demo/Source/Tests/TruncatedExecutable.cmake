# What a user meets with an executable cut short (see TruncatedExecutable.sh): no display needed.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME DemoTruncatedExecutable
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TruncatedExecutable.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoTruncatedExecutable)
  set_tests_properties(DemoTruncatedExecutable PROPERTIES LABELS app TIMEOUT 120)
  fws_test_tmpdir(DemoTruncatedExecutable)
endif()
