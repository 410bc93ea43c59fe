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
# drawn into the half-resolution target that alpha stays at its clear 0, and the compose
# (colour x alpha + scene x (1 - alpha), the scene's alpha kept) adds nothing of the material.
# The target starts at (0, 0, 0, 0); a layer of colour c and opacity a must compose as its
# full-resolution blend c a + S (1 - a), so:
# - alpha One x source + InvSrcAlpha x destination: the coverage A' = a + A (1 - a), that is
#   1 - A' = (1 - A)(1 - a); the scene keeps exactly the weight (1 - a1)(1 - a2)... that the
#   full-resolution blends of the same layers leave it, whatever their order.
# - colour One x source + Zero x destination: the target holds c, which the compose multiplies
#   by the coverage: one layer gives c a + S (1 - a) exactly.
# Over several overlapping layers the exact colour term is the sum over the layers i of
# c_i a_i x the product of (1 - a_j) over the layers j drawn after i; the compose multiplies what the target holds by the coverage, so the target
# would have to hold that sum divided by the coverage, and no blend state divides. It holds
# the colour of the last layer drawn instead (the nearest: the list is drawn back to front), and
# the colour term is that colour x the coverage: exact for layers of one colour and under an
# opaque nearest layer; otherwise the nearest layer tints the whole coverage. The other colour
# blends exact for one layer either brighten layers of one colour (One x source with anything
# but Zero x destination adds up) or weigh the nearest layer by what lies uncovered beneath it
# instead of by its own opacity (InvDestAlpha x source + DestAlpha x destination: an opaque
# layer over an opaque one would not show).
#
# The additive effect (FXUnlitBlendAdd, colour SrcAlpha x source + One x destination) has no
# such form: it leaves the scene its whole weight, which through this compose means a coverage
# of 0 and then nothing of the layer added.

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
string(CONCAT half_blend "BlendEnable=\"1\" ColorBlendSrc=\"1\" ColorBlendDst=\"0\" ColorBlendOp=\"0\" "
  "AlphaBlendSrc=\"1\" AlphaBlendDst=\"5\" AlphaBlendOp=\"0\"")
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
