fws_test(CompositionBuilderTests LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderTests.cpp
  DEPS ToolCompositionBuilderLib
  SANITIZE address)
if(TARGET CompositionBuilderTests)
  add_dependencies(CompositionBuilderTests CompositionData)
  target_compile_definitions(CompositionBuilderTests PRIVATE
    FWS_DEMO_COMPOSITION="${CMAKE_BINARY_DIR}/GeneratedData/Compositions/Demo.zvp"
    FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
# Shader effects in a description, over the built shaders (also under ASan/UBSan).
fws_test(CompositionBuilderShaderEffectTests LABELS shadereffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderShaderEffectTests.cpp
  DEPS ToolCompositionBuilderLib
  SANITIZE address)
if(TARGET CompositionBuilderShaderEffectTests)
  add_dependencies(CompositionBuilderShaderEffectTests ShaderData)
  target_compile_definitions(CompositionBuilderShaderEffectTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
# Scene players in a description, over the built shaders (also under ASan/UBSan).
fws_test(CompositionBuilderSceneEffectTests LABELS sceneplayer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderSceneEffectTests.cpp
  DEPS ToolCompositionBuilderLib
  SANITIZE address)
if(TARGET CompositionBuilderSceneEffectTests)
  add_dependencies(CompositionBuilderSceneEffectTests ShaderData CompositionData)
  target_compile_definitions(CompositionBuilderSceneEffectTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
