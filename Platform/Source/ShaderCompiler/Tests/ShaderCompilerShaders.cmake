# What the compiler hands a driver, run on the device: textures handed to functions.
fws_test(ShaderCompilerTextureArgumentTests LABELS shaders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextureArgumentTests.cpp
  DEPS PlatformShaderCompiler PlatformD3D12)
# What the SPIR-V no longer says, reflected as the HLSL declared it (compile only).
fws_test(ShaderCompilerReflectionTests LABELS shaders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BufferBoolReflectionTests.cpp
  DEPS PlatformShaderCompiler
  SANITIZE address)
