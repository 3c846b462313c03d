// The module's room includes no third-party header, however it is guarded.
#include "Class/service_impl.h"
#ifdef NEVER
#  include <pugixml.hpp>
#endif
