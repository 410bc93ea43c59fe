# The hard and soft volume renderers and the marching-cubes extractor on our Direct3D 12 layer
# over the built data archive: extracted surfaces read back and checked against references
# computed in the tests, and frames read back from the scene renderer.
fws_test(ProceduralVolumeTests LABELS procedural
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MarchingCubesExtractorTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProceduralVolumeEffectTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
