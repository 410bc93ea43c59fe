# The executable driven end to end under X with xdotool (see EndToEnd.sh), on an X server of
# its own: it needs no keyboard-focus lock.
if(NOT FWS_SANITIZE)
  pkg_check_modules(FWS_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(SendCloseRequest ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SendCloseRequest.cpp)
  target_link_libraries(SendCloseRequest PRIVATE PkgConfig::FWS_TEST_X11)
  set_target_properties(SendCloseRequest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME DemoEndToEnd
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/EndToEnd.sh $<TARGET_FILE:fernwaystone>
      $<TARGET_FILE:SendCloseRequest> ${CMAKE_BINARY_DIR}/Testing/DemoEndToEnd)
  set_tests_properties(DemoEndToEnd PROPERTIES LABELS app TIMEOUT 600 COST ${FWS_LONG_TEST_COST})
  fws_test_tmpdir(DemoEndToEnd)
endif()
