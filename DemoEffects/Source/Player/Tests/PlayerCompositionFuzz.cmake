# libFuzzer target of the composition reader (built in FWS_FUZZ trees only, see
# scripts/fuzz.sh), seeded by the player's own writer and the demo's composition.
fws_fuzz(DemoPlayerComposition
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerCompositionFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerCompositionFuzzSeeds.cpp
  SEED_DEPS DemoPlayer
  SEED_ARGS ${CMAKE_BINARY_DIR}/GeneratedData/Compositions/Demo.zvp)
if(TARGET DemoPlayerComposition_seed_corpus)
  add_dependencies(DemoPlayerComposition_seed_corpus CompositionData)
endif()
