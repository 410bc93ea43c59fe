# The real FApplication compiled against recording stand-ins of its subsystems (Fakes/),
# which shadow the real headers, so the tests see every call in order without a device.
fws_test(ApplicationTests LABELS app
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/ApplicationTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Fakes/FakeJournal.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Application.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/EngineClock.cpp
  DEPS EngineCore
  SANITIZE address thread)
if(TARGET ApplicationTests)
  target_include_directories(ApplicationTests BEFORE PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Fakes ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
endif()
