// Reaches the library the way a MinGW host does: through the public header
// and libzem_tamrel.dll.a, whose GCC-mangled imports bind to the decorated
// exports when the program is loaded.
#include "zem_api.h"
#include "zem_tamrel.h"

ZemApi LoadZemApi() { return {&zem_tamrel_init, &zem_tamrel_play, &zem_tamrel_release, &zem_tamrel_get_version}; }
