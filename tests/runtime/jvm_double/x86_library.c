/* A runtime library built for the other x86 architecture than the launcher
   under test: what a 32-bit Java installs beside a 64-bit launcher, or the
   other way round. The launcher can never load it, and must not choose it. */
__declspec(dllexport) int JNI_CreateJavaVM(void** vm, void** env, void* args) {
  (void)vm;
  (void)env;
  (void)args;
  return -1;
}
