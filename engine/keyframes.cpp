#include "keyframes.h"
