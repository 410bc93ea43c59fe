# The scene-player effect's record and its host over the scene manager, without a device
# (also under ASan/UBSan).
fws_test(ScenePlayerRecordTests
  LABELS sceneplayer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScenePlayerRecordTests.cpp
  DEPS DemoPlayer EngineSceneManager EngineApplication
  SANITIZE address)
# Its frames on our Direct3D 12 layer over the built data archive: scenes written by the scene
# builder, loaded as tasks, drawn by the rasterising scene renderer, read back from the target.
fws_test(ScenePlayerRenderTests
  LABELS sceneplayer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScenePlayerRenderTests.cpp
  DEPS DemoPlayer EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSceneBuilderLib ToolSystemContentLib
    ToolZipWriter DataArchive PlatformShaderCompiler)
# libFuzzer target of the record and compute description readers (FWS_FUZZ trees only, see
# scripts/fuzz.sh), seeded by the effect's own writer.
fws_fuzz(ScenePlayer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScenePlayerFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ScenePlayerFuzzSeeds.cpp
  SEED_DEPS DemoPlayer)
