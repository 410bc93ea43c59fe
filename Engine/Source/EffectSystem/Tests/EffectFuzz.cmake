# libFuzzer target of the effect-file reader (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(EffectFile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EffectFileFuzz.cpp
  DEPS EngineEffectSystem EngineRHI EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/EffectFileFuzzSeeds.cpp
  SEED_DEPS ToolEffectCompilerLib
  SEED_ARGS ${CMAKE_SOURCE_DIR}/Data/Sources/Shaders)
