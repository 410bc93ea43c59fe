# The demo's reaction-diffusion compute step on our Direct3D 12 layer, against the CPU.
fws_test(ReactionDiffusionShaderTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReactionDiffusionShaderTests.cpp
  DEPS EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter PlatformShaderCompiler)
if(TARGET ReactionDiffusionShaderTests)
  add_dependencies(ReactionDiffusionShaderTests ShaderData)
  target_compile_definitions(ReactionDiffusionShaderTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
