# libFuzzer target of the description reader (FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(CompositionBuilder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderFuzz.cpp
  DEPS ToolCompositionBuilderLib
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderFuzzSeeds.cpp
  SEED_DEPS EngineCore
  SEED_ARGS ${CMAKE_SOURCE_DIR}/Data/Sources/Compositions/Demo.xml)
