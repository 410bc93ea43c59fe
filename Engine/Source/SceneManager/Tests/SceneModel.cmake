fws_test(SceneManagerTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneManagerTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address thread)
# On a device: the system compute shaders from a directory of built, broken or missing files.
fws_test(SceneManagerDeviceTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneManagerDeviceTests.cpp
  DEPS EngineSceneManager EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive)
fws_test(SceneTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(SceneCameraTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneCameraTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(SceneLightTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneLightTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(SceneVolumeTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneVolumeTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
