fws_test(EffectFileTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EffectFileTests.cpp
  DEPS EngineEffectSystem EngineRHI EngineApplication PlatformShaderCompiler ToolEffectCompilerLib tinyxml2::tinyxml2
  SANITIZE address)
fws_test_decimal_comma(EffectFileTests)
