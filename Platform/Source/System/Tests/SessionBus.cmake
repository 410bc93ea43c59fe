fws_test(PlatformSessionBusTests LABELS app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SessionBusTests.cpp
  DEPS PlatformSystem)
