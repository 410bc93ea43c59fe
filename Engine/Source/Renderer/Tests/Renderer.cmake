# The renderer front end on our Direct3D 12 layer: 2D drawing, the end-of-frame pass, debug
# text, the render-target pool, the lookup cache and the system content of the data archive,
# checked by the pixels read back from the output framebuffer. Not in the ASan tree: the CPU
# driver's compiled pipelines are reported as leaks from an unloaded module.
fws_test(RendererTests LABELS renderer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RendererDrawTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RendererTextTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RendererPoolTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemContentTests.cpp
  DEPS EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive)
