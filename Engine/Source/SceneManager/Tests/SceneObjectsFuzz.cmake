# libFuzzer target of the gizmo, tweakables and material record readers and of the material
# parameter description reader (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(SceneObjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneObjectsFuzz.cpp
  DEPS EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneObjectsFuzzSeeds.cpp
  SEED_DEPS EngineSceneManager EngineApplication)
