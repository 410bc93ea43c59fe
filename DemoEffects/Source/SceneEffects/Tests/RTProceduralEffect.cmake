# The ray-traced procedural effect: its record (no device), and its box traced by the
# ray-traced renderer against the recording ray-tracing stand-ins.
fws_test(RTProceduralEffectTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTProceduralEffectTests.cpp
  DEPS DemoSceneEffects RHIRayTracingFakes EngineRenderer EngineSceneManager EngineApplication EngineThreading PlatformShaderCompiler
    ToolSystemContentLib ToolZipWriter DataArchive)
# libFuzzer target of its record reader, seeded by its writer.
fws_fuzz(RTProceduralEffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTProceduralEffectFuzz.cpp
  DEPS DemoSceneEffects EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/RTProceduralEffectFuzzSeeds.cpp
  SEED_DEPS DemoSceneEffects EngineSceneManager EngineApplication)
