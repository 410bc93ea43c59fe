# Whole runs of the executable from "GO!" to the end of its music (see WholeRun.sh): in the
# plain tree under the Vulkan validation layer, in the AddressSanitizer tree built with the
# sanitizers and LeakSanitizer (system libraries' leaks suppressed by scripts/lsan.supp). Each
# takes the music's length plus the start-up (two to three minutes) on one rasteriser thread;
# WholeRun.sh gives up 150 s after the music's length. Two shorter runs in the plain tree stop
# the demo with SIGINT and SIGTERM.
# The setup dialog is typed into on an X server of the run's own: no keyboard-focus lock, so
# the window tests of the tree run beside it.
set(FWS_WHOLE_RUN_TIMEOUT 360)
# The longest test of its tree: started before everything else (see FWS_LONG_TEST_COST).
math(EXPR FWS_WHOLE_RUN_COST "${FWS_LONG_TEST_COST} * 10")
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  # The validation run also runs under a desktop language with a decimal comma, with --profile:
  # the table it prints keeps the C locale's numbers (see WholeRun.sh).
  fws_add_test_locales()
  add_test(NAME DemoWholeRunValidation
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/WholeRun.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoWholeRunValidation validation)
  set_tests_properties(DemoWholeRunValidation PROPERTIES LABELS demo TIMEOUT ${FWS_WHOLE_RUN_TIMEOUT}
    COST ${FWS_WHOLE_RUN_COST} ENVIRONMENT FWS_WHOLE_RUN_LOCALE=${FWS_TEST_LOCALES_DIR}/fr_FR.UTF-8)
  fws_test_tmpdir(DemoWholeRunValidation)
  # Ctrl+C while the loading screen shows, SIGTERM while the composition plays: each ends the
  # run as Escape does, within seconds. The X server lost while the demo loads and while it
  # plays: the fatal path, saying so.
  foreach(stop IN ITEMS "INT;2" "TERM;25" "LOST;2" "LOST;25")
    list(GET stop 0 signal)
    list(GET stop 1 after)
    set(name DemoWholeRunSIG${signal})
    if(signal STREQUAL "LOST")
      set(name DemoWholeRunDisplayLost${after}s)
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/WholeRun.sh $<TARGET_FILE:fernwaystone>
        ${CMAKE_BINARY_DIR}/Testing/${name} signal ${signal} ${after})
    set_tests_properties(${name} PROPERTIES LABELS demo TIMEOUT 240 COST ${FWS_LONG_TEST_COST})
    fws_test_tmpdir(${name})
  endforeach()
elseif(FWS_SANITIZE STREQUAL "address")
  # The executable is built in this tree too (its engine libraries are the sanitized tests').
  set_property(GLOBAL APPEND PROPERTY FWS_SANITIZED_TESTS fernwaystone)
  add_test(NAME DemoWholeRunSanitizers
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/WholeRun.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoWholeRunSanitizers sanitizers ${CMAKE_SOURCE_DIR}/scripts/lsan.supp)
  set_tests_properties(DemoWholeRunSanitizers PROPERTIES LABELS demo TIMEOUT ${FWS_WHOLE_RUN_TIMEOUT}
    COST ${FWS_WHOLE_RUN_COST})
  fws_test_tmpdir(DemoWholeRunSanitizers)
endif()
