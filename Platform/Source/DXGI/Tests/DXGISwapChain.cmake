# Real windows that go full screen and are photographed with import: they never run beside
# the other tests that show windows or type into them.
if(NOT FWS_SANITIZE)
  add_executable(PlatformDXGISwapChainTests ${CMAKE_CURRENT_LIST_DIR}/DXGISwapChainTests.cpp)
  target_include_directories(PlatformDXGISwapChainTests PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(PlatformDXGISwapChainTests PRIVATE PlatformDXGI PlatformD3D12 PlatformSystem GTest::gtest GTest::gtest_main)
  set_target_properties(PlatformDXGISwapChainTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  fws_link_needs_display(PlatformDXGISwapChainTests)
  fws_add_test_shards(PlatformDXGISwapChainTests LABEL d3d12 TIMEOUT 120 DISPLAY)
endif()
# The same window on a 16-bit display, an X server of its own (see DXGISwapChain16Bit.sh).
if(NOT FWS_SANITIZE)
  add_test(NAME PlatformDXGISwapChain16Bit
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/DXGISwapChain16Bit.sh $<TARGET_FILE:PlatformDXGISwapChainTests>)
  set_tests_properties(PlatformDXGISwapChain16Bit PROPERTIES LABELS dxgi TIMEOUT 300 ENVIRONMENT FWS_UNATTENDED=1)
  fws_test_tmpdir(PlatformDXGISwapChain16Bit)
endif()
