# The demo played with a fixed time step at 1600 x 900 in its own window (needs a display),
# per section of the composition, beside one full-screen pass on the same device.
fws_bench(demo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoBench.cpp
  DEPS DemoLauncher DataArchive
  DISPLAY
  EXIT_ARGS --step=6)

# The frame rate a user sees (DemoBenchUserView.sh).
if(TARGET demo_bench)
  add_test(NAME DemoBenchUserView COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoBenchUserView.sh $<TARGET_FILE:demo_bench>)
  set_tests_properties(DemoBenchUserView PROPERTIES LABELS "performance;display" TIMEOUT 600
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} COST ${FWS_LONG_TEST_COST}
    SKIP_REGULAR_EXPRESSION "The window cannot open: (no display \\(|the X display)")
  fws_test_tmpdir(DemoBenchUserView)
endif()
