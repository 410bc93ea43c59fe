if(NOT TARGET PkgConfig::SOUNDVORBISENC)
  pkg_check_modules(SOUNDVORBISENC REQUIRED IMPORTED_TARGET GLOBAL vorbisenc)
endif()

# The renderer on the platform's wave-out devices, through SDL's disk audio driver.
fws_test(SoundSystemDeviceTests LABELS sound
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SoundSystemDeviceTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TestSoundFiles.cpp
  DEPS EngineSoundSystem PkgConfig::SOUNDVORBISENC)
