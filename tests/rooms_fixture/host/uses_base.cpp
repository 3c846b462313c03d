// host/ may use the shared rules, never the base.
#include "rules/number.h"
#include "Class/service_impl.h"
#include <vector>
