# The script host and the engine API: modules, contexts and calls, the registered types read
# back through the engine's type queries, scripts computing with the value types, settings
# and scene objects changed by scripts. No device needed.
fws_test(ASManagerTests LABELS scripting
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ASStringInstantiation.cpp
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
# The script library keeps script values (strings too) on its own stack, aligned to 4 bytes,
# and its string add-on copies std::string objects there through the std::string code of the
# program it is linked into: that code is instantiated first (ASStringInstantiation.cpp) and,
# like the rest compiled here, without the alignment check. Every other check stays.
if(TARGET ASManagerTests AND FWS_SANITIZE)
  target_compile_options(ASManagerTests PRIVATE -fno-sanitize=alignment)
endif()
