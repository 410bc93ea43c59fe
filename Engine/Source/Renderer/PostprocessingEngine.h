#pragma once

// The post-processing engine the renderer owns; its resources and passes come with the
// post-processing chain.
class FPostprocessingEngine
{
};
