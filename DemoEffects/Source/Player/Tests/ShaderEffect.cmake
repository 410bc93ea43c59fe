# The shader effect's description and record without a device (also under ASan/UBSan).
fws_test(DemoPlayerEffectShaderTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderDescriptionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderRecordTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderRefreshTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
fws_test_decimal_comma(DemoPlayerEffectShaderTests)
# libFuzzer target of the description and record readers (FWS_FUZZ trees only, see
# scripts/fuzz.sh), seeded by the project's descriptions and the records written from them.
fws_fuzz(DemoPlayerEffectShader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderFuzzSeeds.cpp
  SEED_DEPS DemoPlayer
  SEED_ARGS ${CMAKE_SOURCE_DIR}/Data/Sources/Shaders)
# The shader effect's frames on our Direct3D 12 layer over the built pass-check effect, read
# back from its targets.
fws_test(DemoPlayerEffectShaderRenderTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderRenderTests.cpp
  DEPS DemoPlayer EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive PlatformShaderCompiler)
if(TARGET DemoPlayerEffectShaderRenderTests)
  add_dependencies(DemoPlayerEffectShaderRenderTests ShaderData)
  target_compile_definitions(DemoPlayerEffectShaderRenderTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
