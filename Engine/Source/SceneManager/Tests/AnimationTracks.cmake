fws_test(SceneAnimationTrackTests
  LABELS timeline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneAnimationTrackTests.cpp
  DEPS EngineSceneManager
  SANITIZE address)
