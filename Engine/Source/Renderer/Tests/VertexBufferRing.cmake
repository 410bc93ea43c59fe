# The 2D renderers' vertex buffer ring on our Direct3D 12 layer: a frame of many quads is
# recorded without being submitted half-way, and every quad lands.
fws_test(VertexBufferRingTests LABELS performance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VertexBufferRingTests.cpp
  DEPS EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter)
