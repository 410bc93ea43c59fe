# libFuzzer target of the description reader (FWS_FUZZ trees only, see scripts/fuzz.sh),
# seeded by the demo's own scene descriptions.
file(GLOB fws_scene_fuzz_seeds ${CMAKE_SOURCE_DIR}/Data/Sources/Scenes/*.xml)
fws_fuzz(SceneBuilder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneBuilderFuzz.cpp
  DEPS ToolSceneBuilderLib
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneBuilderFuzzSeeds.cpp
  SEED_DEPS EngineCore
  SEED_ARGS ${fws_scene_fuzz_seeds})
