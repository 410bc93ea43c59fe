# What the compiler hands a driver, run on the device: textures handed to functions.
fws_test(ShaderCompilerTextureArgumentTests LABELS shaders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextureArgumentTests.cpp
  DEPS PlatformShaderCompiler PlatformD3D12)
