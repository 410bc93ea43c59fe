# Passes of the rasterising scene renderer's frame read back from their targets: the ambient
# occlusion of the depth, the transparent, half-resolution and volumetric stages of the main
# view (layers of the half-resolution forms against their full-resolution blends), the height
# fog on the materials, shadow casters out of view, and the debug lines over the scene.
fws_test(SceneFrameTests LABELS sceneframe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AmbientOcclusionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainViewTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HalfResolutionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HeightFogTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VolumetricLightsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CasterListTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugGeometryTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
# Whole frames: the pass order, workers against the main thread, busy workers. Also under
# ThreadSanitizer: the depth pre-pass and shadow maps recorded on workers beside the frame.
fws_test(FrameSequenceTests LABELS sceneframe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameSequenceTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive
  SANITIZE thread THREAD_COST 30)
# The demo's Orbits scene at 1600 x 900 split by pass (GPU timestamps of the frame profiler),
# each pass beside one full-screen pass timed in the same run.
fws_bench(sceneframe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneFrameBench.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive GTest::gtest)
# The main view's volumetric-light stage at 1600 x 900 split into its passes, each beside one
# full-screen pass timed in the same run.
fws_bench(volumetrics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VolumetricLightsBench.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive GTest::gtest)
