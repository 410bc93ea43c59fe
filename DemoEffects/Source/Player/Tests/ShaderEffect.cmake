# The shader effect's description and record without a device (also under ASan/UBSan).
fws_test(DemoPlayerEffectShaderTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderDescriptionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderRecordTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
# libFuzzer target of the description and record readers (FWS_FUZZ trees only, see
# scripts/fuzz.sh), seeded by the project's descriptions and the records written from them.
fws_fuzz(DemoPlayerEffectShader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectShaderFuzzSeeds.cpp
  SEED_DEPS DemoPlayer
  SEED_ARGS ${CMAKE_SOURCE_DIR}/Data/Sources/Shaders)
