# libFuzzer target of the script host: scripts compiled and their per-frame functions run under
# a short time-out (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(Script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ASStringInstantiation.cpp ${CMAKE_CURRENT_LIST_DIR}/ASScriptFuzz.cpp
  DEPS DemoASManager EngineApplication ToolZipWriter
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ASScriptFuzzSeeds.cpp
  SEED_DEPS EngineCore)
# As for the tests (see Scripting.cmake): no alignment check in the code compiled here.
if(TARGET Script_fuzz)
  target_compile_options(Script_fuzz PRIVATE -fno-sanitize=alignment)
endif()
