#include <cstdint>
#include <t_os/t_os.h>
#include "unknown/place.h"
