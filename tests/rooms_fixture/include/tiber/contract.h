#include <cstdint>
#include "tiber/ids.h"
