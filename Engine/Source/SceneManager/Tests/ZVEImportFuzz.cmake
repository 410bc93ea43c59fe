# libFuzzer target of the ZVE reader and of the scene import over what it reads (built in
# FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(ZVEFile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZVEFileFuzz.cpp
  DEPS EngineSceneManager EngineApplication ToolZipWriter
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ZVEFileFuzzSeeds.cpp
  SEED_DEPS EngineSceneManager)
