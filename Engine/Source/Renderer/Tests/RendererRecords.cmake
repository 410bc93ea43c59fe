# Render view and light records, light-volume meshes and the settings records: matrices and
# bounds against double-precision formulas, archive forms byte by byte.
fws_test(RendererRecordsTests LABELS renderer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RendererCameraTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RendererLightTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LightVolumeMeshesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RendererSettingsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugFontGlyphTableTests.cpp
  DEPS EngineRenderer
  SANITIZE address)
