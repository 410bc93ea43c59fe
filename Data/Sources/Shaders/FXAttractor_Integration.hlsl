// Classic fourth-order Runge-Kutta on the Lorenz system over IN_DeltaTime x the particle's
// speed factor, in sub-steps of at most 0.005 (well inside RK4's stable range for this
// system); a frame advances the system by at most 64 sub-steps.
#include "FXAttractor_Common.hlsli"

// No storage format: the textures are RGBA32F or RGBA16F (full precision or not).
RWTexture2D<float4> INOUT_Positions : register(u0);
RWTexture2D<float4> INOUT_Velocities : register(u1);

static const float MaxSubStep = 0.005;
static const int MaxSubSteps = 64;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    if (!InsideParticles(id.xy))
        return;
    float4 position = INOUT_Positions[id.xy];
    float4 velocity = INOUT_Velocities[id.xy];
    float span = min(max(IN_DeltaTime * velocity.w, 0.0), MaxSubStep * MaxSubSteps);
    int count = clamp(int(ceil(span / MaxSubStep)), 1, MaxSubSteps);
    float h = span / float(count);
    float3 p = position.xyz;
    for (int i = 0; i < count; ++i)
    {
        float3 k1 = Lorenz(p);
        float3 k2 = Lorenz(p + 0.5 * h * k1);
        float3 k3 = Lorenz(p + 0.5 * h * k2);
        float3 k4 = Lorenz(p + h * k3);
        p += (h / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
    }
    INOUT_Positions[id.xy] = float4(p, position.w);
    INOUT_Velocities[id.xy] = float4(Lorenz(p), velocity.w);
}
