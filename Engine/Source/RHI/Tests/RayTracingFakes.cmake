# Recording stand-ins for the ray-tracing device and command-list interfaces, linked by
# the ray-tracing suites.
if(NOT TARGET RHIRayTracingFakes)
  add_library(RHIRayTracingFakes STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/RayTracingFakes.cpp)
  target_include_directories(RHIRayTracingFakes PUBLIC ${FWS_INCLUDE_ROOTS})
  target_link_libraries(RHIRayTracingFakes PUBLIC EngineRHI EngineApplication GTest::gtest)
endif()
