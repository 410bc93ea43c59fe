# libFuzzer target of the scene file, scene-object record (cameras, lights, volumes, gizmos,
# meshes, custom nodes) and header readers (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
# It and its seed writer make a device (the software one will do), so that a scene file's
# mesh data becomes buffers and the meshes after it are read against it.
fws_fuzz(SceneFile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneFileFuzz.cpp
  DEPS EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneFileFuzzSeeds.cpp
  SEED_DEPS EngineSceneManager EngineApplication)
