# The command lines of the demo, its benchmark and the scripts (see DemoCommandLines.sh): --help
# answers, anything unknown is refused, before any work starts. No display needed. Included
# after DemoBench.cmake, which makes demo_bench.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  if(TARGET demo_bench)
    set(fws_command_line_bench $<TARGET_FILE:demo_bench>)
  else()
    set(fws_command_line_bench -)
  endif()
  add_test(NAME DemoCommandLines
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoCommandLines.sh $<TARGET_FILE:fernwaystone> ${fws_command_line_bench}
      ${CMAKE_BINARY_DIR}/Testing/DemoCommandLines)
  set_tests_properties(DemoCommandLines PROPERTIES LABELS app TIMEOUT 300)
  fws_test_tmpdir(DemoCommandLines)
endif()
