fws_test(SceneGizmoTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneGizmoTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(MaterialTweakablesTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaterialTweakablesTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(MaterialTweakablesGPUTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaterialTweakablesGPUTests.cpp
  DEPS EngineSceneManager EngineRHI EngineApplication PlatformShaderCompiler)
fws_test(SceneMaterialTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMaterialTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(SceneMaterialEffectTests
  LABELS scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMaterialEffectTests.cpp
  DEPS EngineSceneManager EngineEffectSystem EngineRHI EngineApplication PlatformShaderCompiler ToolEffectCompilerLib)
