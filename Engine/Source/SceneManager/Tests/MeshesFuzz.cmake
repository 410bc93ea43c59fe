# libFuzzer target of the mesh-data record reader (built in FWS_FUZZ trees only, see
# scripts/fuzz.sh).
fws_fuzz(SceneMeshData
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshDataFuzz.cpp
  DEPS EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneMeshDataFuzzSeeds.cpp
  SEED_DEPS EngineSceneManager EngineApplication)
