# Real windows, which take the keyboard focus as they open: they never run beside the tests
# that type into windows (the setup dialog and end-to-end tests).
if(NOT FWS_SANITIZE)
  pkg_check_modules(FWS_WINDOW_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(QUIBWindowTests ${CMAKE_CURRENT_SOURCE_DIR}/Tests/QUIBWindowTests.cpp)
  target_include_directories(QUIBWindowTests PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(QUIBWindowTests PRIVATE DemoLauncher PkgConfig::FWS_WINDOW_TEST_X11 GTest::gtest GTest::gtest_main)
  set_target_properties(QUIBWindowTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(QUIBWindowTests
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS app TIMEOUT 120 RESOURCE_LOCK fws_keyboard_focus)
endif()
