# Derives the half-resolution form of a compiled alpha-blended material effect:
#
#   cmake -DEFFECT=<Name>.efo.dx11 -DPARAMETERS=<Name>.xml -DNAME=<Name>
#         -DOUTPUT_EFFECT=<Name>HalfResolution.efo.dx11 -DOUTPUT_PARAMETERS=<Name>HalfResolution.xml
#         -P HalfResolutionEffect.cmake
#
# The same shaders and states, with "CFG_NeedsHalfResolution" = 1 (materials of the form are
# drawn only at half resolution) and every blended pass blending as the half-resolution compose
# needs. The materials' parameter description is the blended effect's.
#
# At full resolution a blended effect keeps the scene's distance in the alpha (colour
# SrcAlpha x source + InvSrcAlpha x destination, alpha Zero x source + One x destination):
# drawn into the half-resolution target that alpha would stay at its clear, and the compose
# would not know what the layers leave of the scene. The target starts at (0, 0, 0, 1) and
# collects the layers as one: the colour blends as at full resolution, P' = c a + P (1 - a),
# and the alpha Zero x source + InvSrcAlpha x destination keeps the scene's weight, the
# transmittance T' = T (1 - a). Over layers drawn far to near P is the sum over the layers i of
# c_i a_i x the product of (1 - a_j) over the layers j drawn after i, and T the product of every
# (1 - a_i): the compose, P + S T over the scene S, shows what the full-resolution blends of the
# same layers leave, and a layer of opacity 0 changes nothing. The alpha holds T, not the
# coverage 1 - T: near opacity 1, where a small part of a bright scene shows, a half float
# holds T to its 11 bits but 1 - T only in steps of 2^-11. The blur and the upsampling filter P
# and T alike, so across a layer's edge the composed pixel lies between what the two sides show.
#
# The additive effect (FXUnlitBlendAdd, colour SrcAlpha x source + One x destination, alpha
# kept) has no derived form. Drawn into the target as it is, it adds c a to P and leaves T,
# which composes as its full-resolution blend does.

foreach(variable IN ITEMS EFFECT PARAMETERS NAME OUTPUT_EFFECT OUTPUT_PARAMETERS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "HalfResolutionEffect.cmake: -D${variable}=... is missing")
  endif()
endforeach()

file(READ ${EFFECT} effect)

# The blended passes: the full-resolution blend, replaced as a whole so that a pass blending
# in any other way stops the build instead of shipping a form nobody derived.
string(CONCAT full_blend "BlendEnable=\"1\" ColorBlendSrc=\"4\" ColorBlendDst=\"5\" ColorBlendOp=\"0\" "
  "AlphaBlendSrc=\"0\" AlphaBlendDst=\"1\" AlphaBlendOp=\"0\"")
string(CONCAT half_blend "BlendEnable=\"1\" ColorBlendSrc=\"4\" ColorBlendDst=\"5\" ColorBlendOp=\"0\" "
  "AlphaBlendSrc=\"0\" AlphaBlendDst=\"5\" AlphaBlendOp=\"0\"")
string(FIND "${effect}" "${full_blend}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${EFFECT}: no pass blends as an alpha-blended material at full resolution")
endif()
string(REPLACE "${full_blend}" "${half_blend}" effect "${effect}")
string(REGEX MATCHALL "<BlendState BlendEnable=\"1\"[^>]*>" blends "${effect}")
foreach(blend IN LISTS blends)
  string(FIND "${blend}" "${half_blend}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${EFFECT}: a pass blends otherwise than an alpha-blended material: ${blend}")
  endif()
endforeach()

# "CFG_NeedsHalfResolution" beside "CFG_IsSolid" (a 32-bit integer as the compiled effect
# stores it: its little-endian bytes in Base64; 1 is "AQAAAA==").
string(FIND "${effect}" "\"CFG_NeedsHalfResolution\"" found)
if(NOT found EQUAL -1)
  message(FATAL_ERROR "${EFFECT}: already has \"CFG_NeedsHalfResolution\"")
endif()
set(integer "DALType=\"7\" DALArray=\"1\" DALElms=\"1\" DALData=\"4\"")
set(solid_pattern "<Parameter Name=\"CFG_IsSolid\" ${integer} RAWValue=\"AAAAAA==\"/>")
string(FIND "${effect}" "${solid_pattern}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${EFFECT}: no \"CFG_IsSolid\" parameter of the integer 0")
endif()
string(REGEX MATCH "\n[ ]*<Parameter Name=\"CFG_IsSolid\"" indented "${effect}")
string(REGEX REPLACE "<Parameter.*" "" indentation "${indented}")
string(REPLACE "${solid_pattern}"
  "${solid_pattern}${indentation}<Parameter Name=\"CFG_NeedsHalfResolution\" ${integer} RAWValue=\"AQAAAA==\"/>" effect "${effect}")
file(WRITE ${OUTPUT_EFFECT} "${effect}")

file(READ ${PARAMETERS} parameters)
string(REPLACE "\"Shaders/${NAME}.efo\"" "\"Shaders/${NAME}HalfResolution.efo\"" parameters "${parameters}")
file(WRITE ${OUTPUT_PARAMETERS} "${parameters}")
