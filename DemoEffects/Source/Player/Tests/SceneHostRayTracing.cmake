# The scene host with the ray-traced renderer, against the recording stand-ins of the
# ray-tracing interfaces on our Direct3D 12 layer: the render-target ring it lends the
# renderer, made on demand and again at a new size.
fws_test(SceneHostRayTracingTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneHostRayTracingTests.cpp
  DEPS DemoPlayer DemoSceneEffects RHIRayTracingFakes EngineRenderer EngineSceneManager EngineApplication EngineThreading
    PlatformShaderCompiler ToolSystemContentLib ToolZipWriter DataArchive)
