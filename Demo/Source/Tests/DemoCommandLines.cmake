# The command lines of the demo, the benchmark programs, the tools, the test helper a user may
# run (SendCloseRequest, of EndToEnd.cmake) and the scripts (see DemoCommandLines.sh): --help
# answers, anything unknown is refused, before any work starts. No display needed. Demo/ comes
# after every other module, and this file after DemoBench.cmake: every benchmark program is
# made by now.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  get_property(fws_bench_programs GLOBAL PROPERTY FWS_BENCH_PROGRAMS)
  set(fws_command_line_benches)
  foreach(bench IN LISTS fws_bench_programs)
    list(APPEND fws_command_line_benches $<TARGET_FILE:${bench}>)
  endforeach()
  add_test(NAME DemoCommandLines
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoCommandLines.sh $<TARGET_FILE:fernwaystone>
      $<TARGET_FILE:SendCloseRequest> ${CMAKE_BINARY_DIR}/Testing/DemoCommandLines ${fws_command_line_benches})
  set_tests_properties(DemoCommandLines PROPERTIES LABELS app TIMEOUT 300)
  fws_test_tmpdir(DemoCommandLines)
endif()
