// Sorts the frame's lights into 16 x 16-pixel screen tiles: one thread per tile, in groups of
// 8 x 8 tiles, tests every light row of the light table in turn. Bit t of a tile's mask is set
// when the screen rectangle of light row t (texel 0 of its row: min x, min y, max x, max y in
// 0..1, y down) overlaps the tile's rectangle, edges included; a rectangle whose minimum lies
// above its maximum (a light that reaches nothing on the screen) overlaps no tile. The bounded
// variant is the same code. (One thread per light with a group per tile, as before, made the software device run
// a group with two barriers for every tile.)

cbuffer LightTileConstants : register(b0)
{
    // (16 / width, 16 / height, 16, 16): a tile's size in screen units, then in pixels.
    float4 InvScreenSizeAndTileSize;
    int TotalNumberOfLights;
};

Texture2D<float4> LightsInformationsData : register(t0);
[[vk::image_format("r32ui")]] RWTexture2D<uint> LightsMask : register(u0);

[numthreads(8, 8, 1)]
void CSMain(uint3 tile : SV_DispatchThreadID)
{
    uint width, height;
    LightsMask.GetDimensions(width, height);
    if (tile.x >= width || tile.y >= height)
        return;
    const float2 tileSize = InvScreenSizeAndTileSize.xy;
    const float2 tileHalf = tileSize * 0.5;
    const float2 tileCentre = (float2(tile.xy) + 0.5) * tileSize;
    const uint lights = uint(clamp(TotalNumberOfLights, 0, 32));
    uint mask = 0;
    for (uint row = 0; row < lights; ++row)
    {
        const float4 light = LightsInformationsData.Load(int3(0, int(row), 0));
        const float2 lightHalf = (light.zw - light.xy) * 0.5;
        const float2 lightCentre = (light.xy + light.zw) * 0.5;
        if (all(lightHalf >= 0.0) && all(abs(tileCentre - lightCentre) <= tileHalf + lightHalf))
            mask |= 1u << row;
    }
    LightsMask[tile.xy] = mask;
}
