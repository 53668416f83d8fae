// Declarations of the natives listed in natives/natives.def.h. The table
// names natives that other folders define (splash/, console/); binding/
// assembles it and links them all.
#pragma once

#include <jni.h>

#include "jni/kept_native.h"

// Windows exports the natives under their decorated names through a .def file
// generated from the table; dllexport would add a second, differently
// decorated name for each, so the build turns it off there.
#ifdef NXO_NATIVES_EXPORTED_BY_DEF_FILE
#define NXO_NATIVE_EXPORT
#else
#define NXO_NATIVE_EXPORT JNIEXPORT
#endif

extern "C" {
#define NXO_NATIVE(cls, method, descriptor, bytes, result, params) \
  NXO_NATIVE_EXPORT NXO_KEPT_NATIVE result JNICALL Java_com_tarnwick_nxo_##cls##_##method params;
#include "natives/natives.def.h"
#undef NXO_NATIVE
}
