# libFuzzer target of the script host: scripts compiled and their per-frame functions run under
# a short time-out (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(Script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ASScriptFuzz.cpp
  DEPS DemoASManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ASScriptFuzzSeeds.cpp
  SEED_DEPS EngineCore)
