// Four entry points in name only; one calls a function that no library
// defines. Only the link is of interest, never a load.
#include "tiber/export.h"

extern "C" {
int TiberDefinedNowhere();

TIBER_MODULE_API int GetUndefinedInfo() {
    return TiberDefinedNowhere();
}
TIBER_MODULE_API int GetUndefinedInit() {
    return 0;
}
TIBER_MODULE_API int GetUndefinedInstance() {
    return 0;
}
TIBER_MODULE_API int GetUndefinedDependSvr() {
    return 0;
}
}
