// The version of the library that is running, which may be newer than the
// headers a program was compiled with.
#include "libvolkra.h"

extern "C" const char *volkra_version_string(void) { return VOLKRA_VERSION_STRING; }
