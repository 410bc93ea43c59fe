// Sorts the frame's lights into 16 x 16-pixel screen tiles: one group of 32 threads per tile,
// thread t tests light row t of the light table. Bit t of a tile's mask is set when the
// light's screen rectangle (texel 0 of its row: min x, min y, max x, max y in 0..1, y down)
// overlaps the tile's rectangle, edges included. The bounded variant is the same code.

cbuffer LightTileConstants : register(b0)
{
    // (16 / width, 16 / height, 16, 16): a tile's size in screen units, then in pixels.
    float4 InvScreenSizeAndTileSize;
    int TotalNumberOfLights;
};

Texture2D<float4> LightsInformationsData : register(t0);
[[vk::image_format("r32ui")]] RWTexture2D<uint> LightsMask : register(u0);

groupshared uint TileMask;

[numthreads(32, 1, 1)]
void CSMain(uint3 tile : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    if (thread.x == 0)
        TileMask = 0;
    GroupMemoryBarrierWithGroupSync();

    if (int(thread.x) < TotalNumberOfLights)
    {
        const float4 light = LightsInformationsData.Load(int3(0, int(thread.x), 0));
        const float2 tileSize = InvScreenSizeAndTileSize.xy;
        const float2 tileHalf = tileSize * 0.5;
        const float2 tileCentre = (float2(tile.xy) + 0.5) * tileSize;
        const float2 lightHalf = (light.zw - light.xy) * 0.5;
        const float2 lightCentre = (light.xy + light.zw) * 0.5;
        if (all(abs(tileCentre - lightCentre) <= tileHalf + lightHalf))
            InterlockedOr(TileMask, 1u << thread.x);
    }
    GroupMemoryBarrierWithGroupSync();

    if (thread.x == 0)
        LightsMask[tile.xy] = TileMask;
}
