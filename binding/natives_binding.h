// The binding of every native of the table (natives/natives.def.h) to the
// support classes. It sits above all the folders that define natives
// (natives/, splash/, console/), so that each of them links only downwards.
#pragma once

#include <jni.h>

namespace nxo::binding {

// The system property that tells the support classes their natives are
// already bound, so their static initialisers skip System.load.
inline constexpr char kNativesRegisteredProperty[] = "nxo.natives.registered";

// Binds the natives of the classes every start uses (Handler and
// KestrelClassLoader) with RegisterNatives, for platforms where the JVM
// cannot load the running executable as a library; the other classes of the
// table bind theirs through Handler.bindNatives when they initialise, so a
// start that does not use them does not load them. Sets
// kNativesRegisteredProperty to "true" first, because finding a class runs
// its static initialiser. A class missing from the class path, or a method
// that its class does not declare native, is skipped and its exception
// cleared: not every payload carries every class. Returns the number of
// methods bound; nothing is left pending.
int RegisterLauncherNatives(JNIEnv* env);

}  // namespace nxo::binding
