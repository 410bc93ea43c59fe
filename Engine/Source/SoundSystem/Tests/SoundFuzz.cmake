if(NOT TARGET PkgConfig::SOUNDVORBISENC)
  pkg_check_modules(SOUNDVORBISENC REQUIRED IMPORTED_TARGET GLOBAL vorbisenc)
endif()

# libFuzzer target of the Ogg Vorbis decoder (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(OggDecoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OggDecoderFuzz.cpp
  DEPS EngineSoundSystem
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/OggDecoderFuzzSeeds.cpp
  SEED_DEPS PkgConfig::SOUNDVORBISENC PkgConfig::SOUNDVORBIS)
