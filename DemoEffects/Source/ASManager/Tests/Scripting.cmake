# The script host and the engine API: modules, contexts and calls, the registered types read
# back through the engine's type queries, scripts computing with the value types, settings
# and scene objects changed by scripts. No device needed.
fws_test(ASManagerTests LABELS scripting
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ASRegisterTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ASHostTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ASValueTypeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ASSettingsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ASSceneTests.cpp
  DEPS DemoASManager EngineApplication
  SANITIZE address)
# A scene script driving a frame of the scene renderer and the post-processing chain on our
# Direct3D 12 layer (validation on) over the built data archive.
fws_test(ASManagerFrameTests LABELS scripting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ASFrameTests.cpp
  DEPS DemoASManager EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
