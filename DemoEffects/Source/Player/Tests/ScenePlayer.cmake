# The scene-player effect's record and its host over the scene manager, without a device
# (also under ASan/UBSan).
fws_test(ScenePlayerRecordTests
  LABELS sceneplayer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScenePlayerRecordTests.cpp
  DEPS DemoPlayer EngineSceneManager EngineApplication
  SANITIZE address)
