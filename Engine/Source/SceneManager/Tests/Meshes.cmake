fws_test(MaterialEffectsTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaterialEffectsTests.cpp
  DEPS EngineSceneManager EngineEffectSystem EngineRHI EngineFilesystem EngineApplication DataArchive)
fws_test(SceneMeshDataTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshDataTests.cpp
  DEPS EngineSceneManager EngineEffectSystem EngineRHI EngineFilesystem EngineApplication DataArchive)
fws_test(SceneMeshDataRecordTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshDataRecordTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
