#include "scene_detect.h"
