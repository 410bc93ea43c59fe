if(NOT TARGET PkgConfig::SOUNDVORBISENC)
  pkg_check_modules(SOUNDVORBISENC REQUIRED IMPORTED_TARGET GLOBAL vorbisenc)
endif()

# The renderer against a wave-out device driven by the test (FakeWaveOut.cpp stands in for
# the platform's functions at link time).
fws_test(SoundSystemRendererTests LABELS sound
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SoundSystemRendererTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/FakeWaveOut.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TestSoundFiles.cpp
  DEPS EngineSoundSystem PkgConfig::SOUNDVORBISENC
  SANITIZE address thread)
