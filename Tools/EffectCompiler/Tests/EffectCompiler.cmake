fws_test(EffectCompilerTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EffectCompilerTests.cpp ${CMAKE_CURRENT_LIST_DIR}/EffectCompilerErrorsTests.cpp
  DEPS ToolEffectCompilerLib tinyxml2::tinyxml2
  SANITIZE address)
if(TARGET EffectCompilerTests)
  target_include_directories(EffectCompilerTests PRIVATE ${CMAKE_SOURCE_DIR}/Tools)
  target_compile_definitions(EffectCompilerTests PRIVATE
    FWS_SHADER_SOURCES_DIR="${CMAKE_SOURCE_DIR}/Data/Sources/Shaders"
    FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData"
    FWS_EFFECT_COMPILER_EXE="$<TARGET_FILE:ToolEffectCompiler>")
  add_dependencies(EffectCompilerTests ShaderData ToolEffectCompiler)
endif()
