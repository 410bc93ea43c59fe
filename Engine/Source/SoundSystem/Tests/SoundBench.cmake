if(NOT TARGET PkgConfig::SOUNDVORBISENC)
  pkg_check_modules(SOUNDVORBISENC REQUIRED IMPORTED_TARGET GLOBAL vorbisenc)
endif()

# build/bin/sound_bench: decoding speed against oggdec and vorbisfile's own float read.
fws_bench(sound
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SoundBench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TestSoundFiles.cpp
  DEPS EngineSoundSystem PkgConfig::SOUNDVORBISENC GTest::gtest)
