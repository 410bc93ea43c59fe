#include "ShaderTestSupport.h"
