// From the module's room refhost/ may include the transform rule alone.
#include "chg_errinfo/transform_rule.h"
#include "host/config.h"
#include "tiber/tiber.h"
