# The simulations' records and constructor ranges; no device (also under ASan/UBSan).
fws_test(GPUSimulationRecordTests
  LABELS simulation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GPUSimulationRecordTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
# The simulations' passes on our Direct3D 12 layer, read back from their state textures.
fws_test(GPUSimulationTests
  LABELS simulation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GPUSimulationTests.cpp
  DEPS DemoPlayer EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter PlatformShaderCompiler)
if(TARGET GPUSimulationTests)
  add_dependencies(GPUSimulationTests ShaderData)
  target_compile_definitions(GPUSimulationTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
# libFuzzer target of both record readers (FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(GPUSimulationRecord
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GPUSimulationRecordFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/GPUSimulationRecordFuzzSeeds.cpp
  SEED_DEPS DemoPlayer)
# Step times of both simulations at the demo's sizes beside a full-screen copy.
fws_bench(simulation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GPUSimulationBench.cpp
  DEPS DemoPlayer EngineRenderer EngineApplication GTest::gtest)
if(TARGET simulation_bench)
  add_dependencies(simulation_bench ShaderData)
  target_compile_definitions(simulation_bench PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
