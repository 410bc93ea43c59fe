// Shared by the attractor passes. The particles follow the Lorenz system (sigma 10, rho 28,
// beta 8/3) in its own space: "Position" holds each particle's point (xyz), "Velocity" the
// system's derivative at that point (xyz) and the particle's speed factor (w), drawn between
// IN_Parameters.y and .z at initialisation. The effect that draws them places the cloud with
// the bounds of the min-max pass.

cbuffer AttractorConstants : register(b0)
{
    float IN_Time;
    float IN_DeltaTime;
    float4 IN_SimulationSize;
    int4 IN_SimulationSizeInteger;
    float4 IN_Parameters;
    float4 IN_Gravity;
    float4 IN_Position;
    float4 IN_Direction;
    float4 IN_Randoms;
};

float3 Lorenz(float3 p)
{
    return float3(10.0 * (p.y - p.x), p.x * (28.0 - p.z) - p.y, p.x * p.y - (8.0 / 3.0) * p.z);
}

bool InsideParticles(uint2 id)
{
    return all(int2(id) < IN_SimulationSizeInteger.xy);
}
