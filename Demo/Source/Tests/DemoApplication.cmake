fws_test(DemoApplicationTests LABELS app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoApplicationTests.cpp
  DEPS DemoLauncher)
if(TARGET DemoApplicationTests)
  target_compile_definitions(DemoApplicationTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
  add_dependencies(DemoApplicationTests ShaderData)
endif()
