fws_test(EffectTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EffectTests.cpp
  DEPS EngineEffectSystem EngineRHI EngineApplication PlatformShaderCompiler ToolEffectCompilerLib)
fws_test_decimal_comma(EffectTests)
