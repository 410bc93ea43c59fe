fws_test(SceneGizmoTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneGizmoTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test(MaterialTweakablesTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaterialTweakablesTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test_decimal_comma(MaterialTweakablesTests)
fws_test(MaterialTweakablesGPUTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaterialTweakablesGPUTests.cpp
  DEPS EngineSceneManager EngineRHI EngineApplication PlatformShaderCompiler)
fws_test(SceneMaterialTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMaterialTests.cpp
  DEPS EngineSceneManager EngineApplication
  SANITIZE address)
fws_test_decimal_comma(SceneMaterialTests)
fws_test(SceneMaterialEffectTests
  LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneMaterialEffectTests.cpp
  DEPS EngineSceneManager EngineEffectSystem EngineRHI EngineApplication PlatformShaderCompiler ToolEffectCompilerLib)
