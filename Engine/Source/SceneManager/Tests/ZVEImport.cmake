fws_test(ZVEFileTests
  LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZVEFileTests.cpp
  DEPS EngineSceneManager
  SANITIZE address)
fws_test(ZVESceneImportTests
  LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZVESceneImportTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
# On a device with the built material effects and system textures.
fws_test(ZVESceneBuildTests
  LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZVESceneBuildTests.cpp
  DEPS EngineSceneManager EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive)
