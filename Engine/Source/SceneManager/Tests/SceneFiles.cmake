# Scene files on a device: a scene of every object type through save, load and save again,
# the frame's edge cases, and damaged files refused with the scene left empty.
fws_test(SceneFileTests
  LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneFileTests.cpp
  DEPS EngineSceneManager EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive
  SANITIZE address)
