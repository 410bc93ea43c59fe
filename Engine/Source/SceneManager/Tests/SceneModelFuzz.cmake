# libFuzzer target of the scene file, scene-object record (cameras, lights, volumes, gizmos,
# custom nodes) and header readers (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(SceneFile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneFileFuzz.cpp
  DEPS EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneFileFuzzSeeds.cpp
  SEED_DEPS EngineSceneManager EngineApplication)
