# The rasterising scene renderer on our Direct3D 12 layer over the built data archive: frames
# through FRenderer::RenderScene read back from its output, its per-frame lists, its set-up and
# screen passes. The set-up test swaps D3DCompile for one that can refuse an entry point.
fws_test(SceneRendererTests LABELS scenerenderer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SceneRendererFrameTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
