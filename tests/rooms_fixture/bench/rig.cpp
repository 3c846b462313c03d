// Even a room's own header is written from the root.
#include "rig.h"
#include "bench/rig.h"
