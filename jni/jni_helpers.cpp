/*
 * Holds the out-of-line JNI helpers: exception checks, class lookup, calls, loaders, string
 * conversion and System properties. Each routine wraps every reference it makes in a LocalRef, so
 * the reference is deleted on return. Each failure path either clears the pending exception or
 * leaves it for the caller, as the header states per routine.
 */
#include "jni/jni_helpers.h"

#include "support/text.h"

namespace nxo::jni {

namespace {

// JNI descriptors for System.getProperty(String) and System.setProperty(String, String).
constexpr char kGetProperty[] = "(Ljava/lang/String;)Ljava/lang/String;";
constexpr char kSetProperty[] = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;";

// Both SetSystemProperty overloads use this. A null name or value means the string could not be
// made, and the exception from that failure is cleared here.
bool CallSetProperty(JNIEnv* env, jstring name, jstring value) {
  const LocalRef<jclass> system = FindClass(env, "java/lang/System");
  const jmethodID set_property =
      system ? env->GetStaticMethodID(system.get(), "setProperty", kSetProperty) : nullptr;
  // Missing System, missing method and failed strings all end here, returning false with nothing
  // pending.
  if (set_property == nullptr || name == nullptr || value == nullptr) {
    CheckException(env, false);
    return false;
  }
  // The previous value that setProperty returns is wrapped only so that its local reference is
  // deleted.
  const LocalRef<> previous(env, env->CallStaticObjectMethod(system.get(), set_property, name, value));
  return !CheckException(env, false);
}

}  // namespace

bool CheckException(JNIEnv* env, bool describe) {
  // ExceptionOccurred hands out a local reference, which the wrapper deletes.
  const LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
  if (!pending) return false;
  if (describe) env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

LocalRef<jclass> FindClass(JNIEnv* env, std::string_view name) {
  // For example, "java.lang.String" becomes "java/lang/String".
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '.') c = '/';
  return LocalRef<jclass>(env, env->FindClass(slashed.c_str()));
}

bool CallVoidMethod(JNIEnv* env, jobject target, const char* name) {
  // A missing method leaves NoSuchMethodError pending, which the check below describes and clears.
  const jmethodID method = env->GetMethodID(ClassOf(env, target).get(), name, "()V");
  if (method != nullptr) env->CallVoidMethod(target, method);
  return !CheckException(env, true) && method != nullptr;
}

LocalRef<> LoaderOf(JNIEnv* env, jclass type) {
  const LocalRef<jclass> class_class = FindClass(env, "java/lang/Class");
  const jmethodID get_loader =
      class_class ? env->GetMethodID(class_class.get(), "getClassLoader", "()Ljava/lang/ClassLoader;")
                  : nullptr;
  LocalRef<> loader;
  // getClassLoader returns null for classes of the bootstrap loader, so an empty result does not
  // always mean failure.
  if (get_loader != nullptr) loader = LocalRef<>(env, env->CallObjectMethod(type, get_loader));
  // This also clears an exception left by FindClass or GetMethodID when get_loader is null.
  if (CheckException(env, true)) loader = LocalRef<>();
  return loader;
}

std::u16string StringUnits(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  const jsize length = env->GetStringLength(text);
  // The buffer is sized first so GetStringRegion can copy every unit, embedded zeros included.
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  static_assert(sizeof(jchar) == sizeof(char16_t));
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  return units;
}

LocalRef<jstring> NewString(JNIEnv* env, std::u16string_view units) {
  static_assert(sizeof(jchar) == sizeof(char16_t));
  return LocalRef<jstring>(env, env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                               static_cast<jsize>(units.size())));
}

std::optional<std::u16string> GetSystemProperty(JNIEnv* env, const char* name) {
  const LocalRef<jclass> system = FindClass(env, "java/lang/System");
  const jmethodID get_property =
      system ? env->GetStaticMethodID(system.get(), "getProperty", kGetProperty) : nullptr;
  // NewStringUTF is skipped when the lookup failed, so a null name covers both failures.
  const LocalRef<jstring> java_name(env, get_property ? env->NewStringUTF(name) : nullptr);
  if (!java_name) {
    CheckException(env, false);
    return std::nullopt;
  }
  const LocalRef<jstring> answer(
      env, static_cast<jstring>(env->CallStaticObjectMethod(system.get(), get_property, java_name.get())));
  // A null answer means the property is unset.
  if (CheckException(env, false) || !answer) return std::nullopt;
  return StringUnits(env, answer.get());
}

bool SetSystemProperty(JNIEnv* env, const char* name, const char* value) {
  // Made from UTF-16: NewStringUTF takes modified UTF-8, which standard
  // UTF-8 past U+FFFF (or with malformed bytes) is not.
  const LocalRef<jstring> java_name = NewString(env, DecodeUtf8(name));
  // The value is made only after the name succeeds, so at most one failure has left an exception
  // pending.
  const LocalRef<jstring> java_value = java_name ? NewString(env, DecodeUtf8(value)) : LocalRef<jstring>();
  return CallSetProperty(env, java_name.get(), java_value.get());
}

bool SetSystemProperty(JNIEnv* env, const char* name, std::u16string_view value) {
  // Here the name goes straight to NewStringUTF, which reads it as modified UTF-8.
  const LocalRef<jstring> java_name(env, env->NewStringUTF(name));
  const LocalRef<jstring> java_value = java_name ? NewString(env, value) : LocalRef<jstring>();
  return CallSetProperty(env, java_name.get(), java_value.get());
}

}  // namespace nxo::jni
