// Render states: defaults, setters with their conversions, Reset and CopyFrom grouping.

#include "Core/ComPointer.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIRenderstate.h"

#include <gtest/gtest.h>

namespace
{
// Checks render states built with a null device and read back through their public fields: the
// constructor's defaults, how each setter turns engine enum values into D3D12 values and what it
// does with out-of-range input, and which fields each flag of Reset and CopyFrom covers. Every
// test gets its states from this factory, so each one starts from the same defaults.
FComPointer<FRHIRenderstate> Make()
{
    return MakeComPointer<FRHIRenderstate>(nullptr);
}
} // namespace

TEST(RHIResourcesRenderstate, DefaultsAndApply)
{
    FComPointer<FRHIRenderstate> state = Make();
    EXPECT_EQ(state->Rasterizer.CullMode, D3D12_CULL_MODE_BACK);
    EXPECT_EQ(state->Rasterizer.FillMode, D3D12_FILL_MODE_SOLID);
    EXPECT_TRUE(state->Rasterizer.DepthClipEnable);
    EXPECT_TRUE(state->DepthStencil.DepthEnable);
    EXPECT_EQ(state->DepthStencil.DepthFunc, D3D12_COMPARISON_FUNC_LESS);
    EXPECT_EQ(state->DepthStencil.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
    EXPECT_EQ(state->SampleMask, 0xFFFFFFFFu);
    EXPECT_EQ(state->Blend.RenderTarget[7].RenderTargetWriteMask, 0xF);
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
    // On a zeroed description the first call returns true and the identical second call returns
    // false; the sample mask has been written either way.
    EXPECT_TRUE(state->ApplyToPipelineDesc(desc));
    EXPECT_FALSE(state->ApplyToPipelineDesc(desc));
    EXPECT_EQ(desc.SampleMask, 0xFFFFFFFFu);
}

TEST(RHIResourcesRenderstate, SettersConvert)
{
    FComPointer<FRHIRenderstate> state = Make();
    // Blending is disabled here, so the given factors are not kept: the slot holds ONE and ZERO,
    // while the write mask 0x7 is still stored.
    state->SetBlend(3, false, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, 0x7);
    EXPECT_FALSE(state->Blend.RenderTarget[3].BlendEnable);
    EXPECT_EQ(state->Blend.RenderTarget[3].SrcBlend, D3D12_BLEND_ONE);
    EXPECT_EQ(state->Blend.RenderTarget[3].DestBlend, D3D12_BLEND_ZERO);
    EXPECT_EQ(state->Blend.RenderTarget[3].RenderTargetWriteMask, 7);
    state->SetBlend(1, true, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, 0xF);
    EXPECT_EQ(state->Blend.RenderTarget[1].SrcBlend, D3D12_BLEND_SRC_ALPHA);
    EXPECT_EQ(state->Blend.RenderTarget[1].DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
    EXPECT_EQ(state->Blend.RenderTarget[1].LogicOp, D3D12_LOGIC_OP_NOOP);
    // 5 is outside the cull-mode values and falls back to NONE; 7 for the fill mode below falls
    // back to SOLID instead.
    state->SetCullMode(5);
    EXPECT_EQ(state->Rasterizer.CullMode, D3D12_CULL_MODE_NONE);
    state->SetCullMode(FRHICM_Front);
    EXPECT_EQ(state->Rasterizer.CullMode, D3D12_CULL_MODE_FRONT);
    state->SetFillMode(7);
    EXPECT_EQ(state->Rasterizer.FillMode, D3D12_FILL_MODE_SOLID);
    state->SetFillMode(FRHIFM_Wireframe);
    EXPECT_EQ(state->Rasterizer.FillMode, D3D12_FILL_MODE_WIREFRAME);
    state->SetDepthFunc(FRHICF_Always);
    EXPECT_EQ(state->DepthStencil.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);
    state->SetDepthWriteEnable(false);
    EXPECT_EQ(state->DepthStencil.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
    // Only the front face is set; the back face keeps KEEP, as the last check shows.
    state->SetStencilFront(FRHISO_Replace, FRHISO_IncrSat, FRHISO_Invert, FRHICF_Equal);
    EXPECT_EQ(state->DepthStencil.FrontFace.StencilFailOp, D3D12_STENCIL_OP_REPLACE);
    EXPECT_EQ(state->DepthStencil.FrontFace.StencilDepthFailOp, D3D12_STENCIL_OP_INCR_SAT);
    EXPECT_EQ(state->DepthStencil.FrontFace.StencilPassOp, D3D12_STENCIL_OP_INVERT);
    EXPECT_EQ(state->DepthStencil.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
    EXPECT_EQ(state->DepthStencil.BackFace.StencilFailOp, D3D12_STENCIL_OP_KEEP);
}

TEST(RHIResourcesRenderstate, ResetAndCopyFromKeepTheirGroups)
{
    FComPointer<FRHIRenderstate> state = Make();
    state->SetScissorEnable(true);
    state->SetCullMode(FRHICM_None);
    // Only the middle flag is set: the cull mode returns to BACK but the scissor flag stays 1, so
    // scissor is outside that group.
    state->Reset(false, true, false);
    EXPECT_EQ(state->Rasterizer.CullMode, D3D12_CULL_MODE_BACK);
    EXPECT_EQ(state->ScissorEnable, 1);

    FComPointer<FRHIRenderstate> other = Make();
    const float factor[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    other->SetBlendFactor(factor);
    other->SetStencilRef(9);
    other->SetDepthEnable(false);
    other->SetScissorEnable(true);
    FComPointer<FRHIRenderstate> copy = Make();
    // The third flag alone copies the stencil reference and the depth enable, but neither the
    // blend factor (still the default 1.0) nor the scissor flag.
    copy->CopyFrom(*other, false, false, true);
    EXPECT_EQ(copy->StencilRef, 9);
    EXPECT_FALSE(copy->DepthStencil.DepthEnable);
    EXPECT_EQ(copy->BlendFactor[0], 1.0f);
    EXPECT_EQ(copy->ScissorEnable, 0);
    copy->CopyFrom(*other, true, false, false);
    EXPECT_EQ(copy->BlendFactor[0], 0.5f);
    // With all three flags the stencil reference goes back to 0 and the blend factor to 1.0.
    copy->Reset(true, true, true);
    EXPECT_EQ(copy->StencilRef, 0);
    EXPECT_EQ(copy->BlendFactor[0], 1.0f);
}
