fws_test(CompositionBuilderTests LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderTests.cpp
  DEPS ToolCompositionBuilderLib
  SANITIZE address)
if(TARGET CompositionBuilderTests)
  add_dependencies(CompositionBuilderTests CompositionData)
  target_compile_definitions(CompositionBuilderTests PRIVATE
    FWS_DEMO_COMPOSITION="${CMAKE_BINARY_DIR}/GeneratedData/Compositions/Demo.zvp")
endif()
