# The records of the procedural scene objects (no device): writers, byte-exact round trips
# through the scene-effect factory and refused records, also under AddressSanitizer and UBSan.
fws_test(SceneEffectRecordTests LABELS procedural SANITIZE address
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SceneSoftNoiseRecordTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SceneMetaBallsRecordTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParticleRecordTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShaderBasedEffectRecordTests.cpp
  DEPS DemoSceneEffects EngineSceneManager EngineApplication)
fws_test_decimal_comma(SceneEffectRecordTests)
# libFuzzer target of those readers, seeded by the objects' writers.
fws_fuzz(SceneEffectRecords
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneEffectRecordsFuzz.cpp
  DEPS DemoSceneEffects EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneEffectRecordsFuzzSeeds.cpp
  SEED_DEPS DemoSceneEffects EngineSceneManager EngineApplication)
# libFuzzer target of the shader-based object's ".efs" description reader, seeded by the
# project's own descriptions.
fws_fuzz(ShaderEffectDescription
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShaderEffectDescriptionFuzz.cpp
  DEPS DemoSceneEffects EngineSceneManager EngineApplication
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ShaderEffectDescriptionFuzzSeeds.cpp
  SEED_DEPS EngineCore
  SEED_ARGS ${CMAKE_SOURCE_DIR}/Data/Sources/Shaders/FXShaderOrb.efs ${CMAKE_SOURCE_DIR}/Data/Sources/Shaders/FXParticleSprite.xml
    ${CMAKE_SOURCE_DIR}/Data/Sources/Shaders/FXDefault.xml)
