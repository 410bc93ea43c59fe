fws_test(SceneManagerTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneManagerTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address thread)
fws_test(SceneTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
