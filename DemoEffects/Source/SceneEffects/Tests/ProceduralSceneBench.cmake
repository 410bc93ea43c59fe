# The demo's Procedural scene at 1600 x 900 split by pass and by object (GPU timestamps of the
# frame profiler), each beside one full-screen pass timed in the same run.
fws_bench(procedural
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProceduralSceneBench.cpp
  DEPS DemoSceneEffects EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive GTest::gtest)
