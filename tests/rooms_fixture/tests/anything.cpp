// tests/ may include every room and every library.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include "Class/service_impl.h"
#include "chg_errinfo/chg_errinfo.h"
