# D3D12DriverLog.cpp records what the layer hands the Vulkan driver by wrapping the layer's
# calls (the library is static, so the linker's --wrap reaches them). Test programs declared
# before this file (in the sorted order) get it here, those after call fws_d3d12_driver_log.
function(fws_d3d12_driver_log target)
  if(NOT TARGET ${target})
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/D3D12DriverLog.cpp)
  foreach(call vkCreateShaderModule vkCreateComputePipelines vkCreateGraphicsPipelines vkCmdBindPipeline vkCmdBeginRendering
      vkCmdDispatch vkCmdDraw vkCmdDrawIndexed)
    target_link_options(${target} PRIVATE LINKER:--wrap=${call})
  endforeach()
endfunction()
fws_d3d12_driver_log(PlatformD3D12ComputeTests)
