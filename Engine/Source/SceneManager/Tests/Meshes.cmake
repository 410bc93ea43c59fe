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
fws_test(SceneMeshTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(SceneMeshDeformationTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshDeformationTests.cpp
  DEPS EngineSceneManager EngineRHI EngineFilesystem EngineApplication DataArchive)
fws_test(SceneMeshDatabaseTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshDatabaseTests.cpp
  DEPS EngineSceneManager EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive
  SANITIZE address)
fws_test(SceneMeshSkinningTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMeshSkinningTests.cpp
  DEPS RHIRayTracingFakes EngineSceneManager EngineEffectSystem EngineRHI EngineFilesystem EngineApplication DataArchive)
