#include "refhost/config_check.h"

#include "chg_errinfo/chg_errinfo.h"
