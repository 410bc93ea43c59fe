# The validator judges the storage-format edits of compiled modules.
find_package(SPIRV-Tools CONFIG REQUIRED)
fws_test(PlatformD3D12SpirvRewriteTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12SpirvRewriteTests.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler SPIRV-Tools-static
  SANITIZE address)
