# The application's per-frame logic over an off-screen device and renderer, with the wave-out
# device driven by the test (FakeWaveOut.cpp stands in for the platform's functions).
fws_test(DemoApplicationPlayTests LABELS player
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoApplicationPlayTests.cpp
    ${CMAKE_SOURCE_DIR}/Engine/Source/SoundSystem/Tests/FakeWaveOut.cpp
  DEPS DemoLauncher)
if(TARGET DemoApplicationPlayTests)
  add_dependencies(DemoApplicationPlayTests SystemContentData)
  target_compile_definitions(DemoApplicationPlayTests PRIVATE
    FWS_LOADING_SCREEN_PNG="${CMAKE_BINARY_DIR}/GeneratedData/System/LoadScreen.png")
endif()
