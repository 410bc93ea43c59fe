# The ray-tracing choice of the setup dialog on this machine, without DirectX Raytracing.
fws_test(DemoRayTracingChoiceTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoRayTracingChoiceTests.cpp
  DEPS DemoLauncher)
if(TARGET DemoRayTracingChoiceTests)
  target_compile_definitions(DemoRayTracingChoiceTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
  add_dependencies(DemoRayTracingChoiceTests ShaderData)
endif()
