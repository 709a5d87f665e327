// Compiled by the build's tests only: the library's declarations from the
// export list, then a definition. As it stands it compiles; with
// CHANGED_SIGNATURE the definition no longer matches its list entry, which
// must not compile (it used to, through the plug-ins' casts by name).
#include "bridgeclr/exports.h"

extern "C" {
BRIDGECLR_ALL_EXPORTS(BRIDGECLR_DECLARE)
}

#ifdef CHANGED_SIGNATURE
extern "C" uint8_t SetGain(int32_t handle, double gain) { return handle && gain > 0; }
#else
extern "C" uint8_t SetGain(int32_t handle, int32_t gain) { return handle && gain > 0; }
#endif

// A plug-in's table takes the same types.
struct TProcs {
  BRIDGECLR_CAMERA_EXPORTS(BRIDGECLR_FIELD)
};
static_assert(sizeof(TProcs) == 26 * sizeof(void*), "one member per camera export");
uint8_t Call(TProcs& p) { return p.SetGain = &SetGain, p.SetGain(1, 2); }
