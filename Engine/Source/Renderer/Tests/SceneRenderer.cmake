# The rasterising scene renderer on our Direct3D 12 layer over the built data archive: frames
# through FRenderer::RenderScene read back from its output and its per-frame lists.
fws_test(SceneRendererTests LABELS scenerenderer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SceneRendererFrameTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SceneRendererListTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SceneRendererDrawTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpotLightTileTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
# Its construction and two screen passes on their own; D3DCompile and the device's 2D texture
# creation are wrapped so that a test can refuse one compile or one texture.
fws_test(SceneRendererSetupTests LABELS scenerenderer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneRendererSetupTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
if(TARGET SceneRendererSetupTests)
  target_link_options(SceneRendererSetupTests PRIVATE
    -Wl,--wrap=_Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_
    -Wl,--wrap=_ZN10FRHIDevice15CreateTexture2DEjjjjbbbbbbbbjbPKvj
    -Wl,--wrap=_ZN10FRHIDevice17CreateTexture2DMSEjjjjjbbbbj)
endif()
# A frame of 1,000 mesh instances and the demo's scenes at 1600 x 900: CPU preparation and GPU
# time beside one full-screen pass.
fws_bench(scenerenderer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneRendererBench.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive GTest::gtest)
