# The entry point's loop over the real FApplication and the recording stand-ins of its
# subsystems (see Engine/Source/Application/Tests/Fakes).
set(FWS_APPLICATION_DIR ${CMAKE_SOURCE_DIR}/Engine/Source/Application)
fws_test(DemoMainLoopTests LABELS app
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/MainLoopTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/MainLoop.cpp
    ${FWS_APPLICATION_DIR}/Application.cpp
    ${FWS_APPLICATION_DIR}/EngineClock.cpp
    ${FWS_APPLICATION_DIR}/Tests/Fakes/FakeJournal.cpp
  DEPS EngineCore)
if(TARGET DemoMainLoopTests)
  target_include_directories(DemoMainLoopTests BEFORE PRIVATE
    ${FWS_APPLICATION_DIR}/Tests/Fakes ${FWS_APPLICATION_DIR}/Tests ${CMAKE_CURRENT_SOURCE_DIR})
endif()
