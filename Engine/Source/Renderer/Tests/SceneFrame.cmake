# Passes of the rasterising scene renderer's frame read back from their targets: the ambient
# occlusion of the depth, and the debug lines over the scene.
fws_test(SceneFrameTests LABELS sceneframe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AmbientOcclusionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugGeometryTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
