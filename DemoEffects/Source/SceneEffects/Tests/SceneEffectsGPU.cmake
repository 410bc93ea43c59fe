# The procedural scene objects on our Direct3D 12 layer over the built data archive: volumes
# and buffers their compute passes fill, read back and checked against CPU evaluations in the
# tests, and frames of the scene renderer read back.
fws_test(SceneEffectGPUTests LABELS procedural
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SceneSoftNoiseTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SceneMetaBallsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParticleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShaderBasedEffectTests.cpp
  DEPS DemoSceneEffects EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
