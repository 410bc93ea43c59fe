// The night garden keeps time with the music (120 beats a minute, a bar every 2 s; Time is
// the scene's time, and the section starts on a bar): the warm west lantern flares on every
// beat and dims between, the cold rect lantern flares on each bar's first beat and dims
// through the bar, and the mist thickens on every beat. The values set here are the ones the
// frame is drawn with (the scene's tracks take over again at its next update).

// 1 at the start of each period, falling away exponentially to 0.01 at its end.
float Pulse(float time, float period)
{
    return pow(0.01, fraction(time / period));
}

void PerFrameUpdate(FScene @Scene, float Time)
{
    FSceneLight@ west = Scene.GetObjectByName('LanternWest');
    if (west !is null)
        west.SetIntensity(15.0 + 110.0 * Pulse(Time, 0.5));
    FSceneLight@ north = Scene.GetObjectByName('LanternNorth');
    if (north !is null)
        north.SetIntensity(12.0 + 90.0 * Pulse(Time, 2.0));
}

void PerFrameUpdateFog(FFogSettings @Fog, float Time)
{
    Fog.SetDensity(0.015 + 0.05 * Pulse(Time, 0.5));
    Fog.SetMaxOpacity(0.6);
}
