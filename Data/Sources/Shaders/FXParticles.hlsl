// Attractable particles. Each particle is a quad of four vertices; its moving state lives in
// the 48-byte vertices of the second stream ("Result"): position float4 at 0 (xyz and the
// quad's size in w), colour RGBA8 at 16, corner (u, v) at 20, four seed bytes at 28, velocity
// float3 at 32 and the particle's age at 44. The four vertices of a particle hold the same
// state; the material's vertex shader spreads them into a camera-facing quad.
//
// Setup (CSSetup): every particle starts at rest at a point of the box "VolumeMin".."VolumeMax"
// chosen by its seed bytes, its size between "PointSize".x and .y by the same seed.
// Update (CSUpdate): with "AttractionCount" points, particle p is drawn towards point
// p mod count (float4 each in "AttractionBuffer", xyz in the attractor's space, taken into the
// particles' space by "AttractionTransform") with a pull of "Attraction" x 8 per second per
// unit of distance against a drag of 1.5 per second, integrated over "DeltaTime" in steps of
// at most 1/30 s. Its colour is white with the alpha of "Opacity"; "UserData".x adds a swirl
// about the y axis.

cbuffer ParticleConstants : register(b0)
{
    float4 VolumeMin;
    float4 VolumeMax;
    float4 PointSize;
    float4 UserData;
    float4x4 AttractionTransform;
    int NumberOfVertices;
    int NumberOfPoints;
    float PrevTime;
    float Time;
    float DeltaTime;
    float Attraction;
    float Opacity;
    int AttractionCount;
};

RWByteAddressBuffer Result : register(u0);
ByteAddressBuffer AttractionBuffer : register(t0);

uint Offset(uint particle, uint corner)
{
    return (particle * 4 + corner) * 48;
}

uint PackColor(float4 c)
{
    const uint4 v = uint4(saturate(c) * 255.0 + 0.5);
    return v.r | (v.g << 8) | (v.b << 16) | (v.a << 24);
}

void StoreParticle(uint particle, float4 position, float4 color, float3 velocity, float age)
{
    const uint packedColor = PackColor(color);
    for (uint corner = 0; corner < 4; ++corner)
    {
        const uint at = Offset(particle, corner);
        Result.Store4(at, asuint(position));
        Result.Store(at + 16, packedColor);
        Result.Store4(at + 32, uint4(asuint(velocity), asuint(age)));
    }
}

[numthreads(128, 1, 1)]
void CSSetup(uint3 id : SV_DispatchThreadID)
{
    const uint particle = id.x;
    if (particle >= uint(NumberOfPoints))
        return;
    const uint seed = Result.Load(Offset(particle, 0) + 28);
    const float4 random = float4(seed & 255, (seed >> 8) & 255, (seed >> 16) & 255, seed >> 24) / 255.0;
    const float3 position = lerp(VolumeMin.xyz, VolumeMax.xyz, random.xyz);
    const float size = lerp(PointSize.x, PointSize.y, random.w);
    StoreParticle(particle, float4(position, size), float4(1.0, 1.0, 1.0, Opacity), float3(0.0, 0.0, 0.0), 0.0);
}

[numthreads(128, 1, 1)]
void CSUpdate(uint3 id : SV_DispatchThreadID)
{
    const uint particle = id.x;
    if (particle >= uint(NumberOfPoints))
        return;
    const uint at = Offset(particle, 0);
    float4 position = asfloat(Result.Load4(at));
    const float4 state = asfloat(Result.Load4(at + 32));
    float3 velocity = state.xyz;
    float age = state.w;
    float3 target = position.xyz;
    if (AttractionCount > 0)
    {
        const float4 attractionPoint = asfloat(AttractionBuffer.Load4((particle % uint(AttractionCount)) * 16));
        target = mul(float4(attractionPoint.xyz, 1.0), AttractionTransform).xyz;
    }
    const float total = clamp(DeltaTime, 0.0, 1.0);
    const int steps = clamp(int(ceil(total * 30.0)), 0, 30);
    const float dt = steps > 0 ? total / steps : 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const float3 pull = (target - position.xyz) * Attraction * 8.0;
        const float3 swirl = UserData.x * float3(-position.z, 0.0, position.x);
        velocity += (pull + swirl - velocity * 1.5) * dt;
        position.xyz += velocity * dt;
    }
    age += total;
    StoreParticle(particle, position, float4(1.0, 1.0, 1.0, Opacity), velocity, age);
}
