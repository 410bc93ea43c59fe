# Shadows of the rasterising scene renderer: the atlas allocator, the directional light cliper,
# the light table and tiles, and shadowed frames read back.
fws_test(ShadowAtlasAllocatorTests LABELS shadows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShadowAtlasAllocatorTests.cpp
  DEPS EngineRenderer)
fws_test(DirectionalLightCliperTests LABELS shadows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectionalLightCliperTests.cpp
  DEPS EngineRenderer)
fws_test(ShadowListsTests LABELS shadows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShadowListsTests.cpp
  DEPS EngineRenderer EngineApplication EngineThreading)
# The light table and tiles through whole frames on our Direct3D 12 layer over the built archive.
fws_test(LightTableTests LABELS shadows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LightTableTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
# Also under ThreadSanitizer: the shadow lists and maps recorded on workers beside the main
# thread's frame.
fws_test(ShadowMapTests LABELS shadows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShadowMapTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive
  SANITIZE thread THREAD_COST 30)
fws_test(ShadowedLightingTests LABELS shadows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShadowedLightingTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
