if(NOT TARGET PkgConfig::SOUNDVORBISENC)
  pkg_check_modules(SOUNDVORBISENC REQUIRED IMPORTED_TARGET GLOBAL vorbisenc)
endif()

fws_test(StreamDecoderOGGTests LABELS sound
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/StreamDecoderOGGTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TestSoundFiles.cpp
  DEPS EngineSoundSystem PkgConfig::SOUNDVORBISENC
  SANITIZE address)
