fws_test(SceneAnimationCurveTests
  LABELS timeline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneAnimationCurveTests.cpp
  DEPS EngineSceneManager
  SANITIZE address)
