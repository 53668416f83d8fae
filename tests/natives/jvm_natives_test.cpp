// The natives bound to test stand-ins of the support classes in a real JVM
// (one per process), registered the way the Linux launcher registers them.
// NXO_TEST_PAYLOAD names the classes on the class path (NXO_TEST_CLASS_PATH):
// "full" (stand-ins declaring every native, the default), "partial" (a
// stand-in loader shaped like the shipped one, nothing else) or "real" (the
// shipped support classes). Each runs only the tests meant for it.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/launch_config.h"
#include "jni/jni_helpers.h"
#include "binding/natives_binding.h"
#include "natives/remembered_keys.h"
#include "platform/libraries.h"
#include "tests/natives/expected_class_file.h"
#include "tests/test_util.h"

namespace nxo::natives {
namespace {

using binding::RegisterLauncherNatives;

using test::ExpectedClassBytes;

// env stays null when the library, its entry point or the JVM could not be had. registered holds
// -1 until RegisterLauncherNatives runs, and its return value after that.
struct Jvm {
  JNIEnv* env = nullptr;
  int registered = -1;
};

std::string Payload() {
  const char* payload = std::getenv("NXO_TEST_PAYLOAD");
  return payload != nullptr ? payload : "full";
}

// Loads libjvm from the path fixed at build time, looks up JNI_CreateJavaVM and starts a JVM with
// the class path and a protocol-handler package. Each early return leaves env null, which SetUp
// then reports.
Jvm CreateJvm() {
  Jvm jvm;
  platform::LibraryHandle library = platform::LoadSharedLibrary(NXO_TEST_LIBJVM);
  if (library == nullptr) return jvm;
  using CreateJavaVm = jint (*)(JavaVM**, void**, void*);
  auto create = reinterpret_cast<CreateJavaVm>(platform::FindSymbol(library, "JNI_CreateJavaVM"));
  if (create == nullptr) return jvm;
  const char* given_path = std::getenv("NXO_TEST_CLASS_PATH");
  std::string class_path = std::string("-Djava.class.path=") +
                           (given_path != nullptr ? given_path : NXO_TEST_JAVA_CLASSES "/full");
  // With this package, java.net.URL resolves the "nxo" scheme to com.tarnwick.nxo.Handler, which
  // the ReadUrl tests go through.
  std::string handlers = "-Djava.protocol.handler.pkgs=com.tarnwick";
  // The options point into class_path and handlers, so both strings must stay alive until create
  // returns.
  JavaVMOption options[] = {{class_path.data(), nullptr}, {handlers.data(), nullptr}};
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = 2;
  args.options = options;
  JavaVM* vm = nullptr;
  // A failed creation may still have written to env, so it is reset to null here.
  if (create(&vm, reinterpret_cast<void**>(&jvm.env), &args) != JNI_OK) jvm.env = nullptr;
  // Natives are registered right after creation, before any test loads a class, which
  // RegistrationBindsTheWholeTableBeforeClassesInitialise checks.
  if (jvm.env != nullptr) jvm.registered = RegisterLauncherNatives(jvm.env);
  return jvm;
}

// Created at the first use and kept to process exit: a JVM cannot be created
// twice in one process.
const Jvm& SharedJvm() {
  // A function-local static is initialised once, on first call. A failed creation is kept too, and
  // it is never retried for the rest of the process.
  static const Jvm jvm = CreateJvm();
  return jvm;
}

class JvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each fixture runs only under its own payload, because one JVM with one class path serves the
    // whole process.
    if (Payload() != "full") GTEST_SKIP() << "runs with the full stand-in payload";
    env_ = SharedJvm().env;
    ASSERT_NE(env_, nullptr) << "no JVM from " << NXO_TEST_LIBJVM;
    // All tests share one JVM thread. The frame is popped in TearDown, which frees every local
    // reference a test created.
    ASSERT_EQ(env_->PushLocalFrame(256), 0);
    // Each test gets a fresh NativeContext, published so the natives read this test's
    // configuration and nothing left by an earlier test.
    context_.emplace();
    PublishNativeContext(&*context_);
  }
  void TearDown() override {
    // env_ is still null when SetUp skipped before assigning it, and then there is no frame to
    // pop.
    if (env_ == nullptr) return;
    // A pending exception would make the frame pop and the later tests' JNI calls invalid, so it
    // is printed, cleared and turned into a failure.
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
      ADD_FAILURE() << "a Java exception was left pending";
    }
    env_->PopLocalFrame(nullptr);
    // Unpublished before the fixture is destroyed, so the natives never see a context that no
    // longer exists.
    PublishNativeContext(nullptr);
  }
  // What start-up publishes for the natives: the configuration they read.
  void UseConfig(const config::LaunchConfig& config) { context_->config = &config; }

  std::optional<NativeContext> context_;

  jclass Class(const char* name) {
    // FindClass returns null and leaves an exception pending when the class is missing. The
    // expectation records that, and the callers' ASSERTs stop the test.
    jclass found = env_->FindClass(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  jstring Str(const std::string& text) { return env_->NewStringUTF(text.c_str()); }
  jstring Str16(const std::u16string& text) {
    // The UTF-16 units are passed as jchar unchanged, so the test controls exactly which
    // characters reach the native.
    return env_->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
  }
  std::string Text(jobject string) {
    if (string == nullptr) return "<null>";
    const char* chars = env_->GetStringUTFChars(static_cast<jstring>(string), nullptr);
    // The UTF-8 is copied before it is released; "<null>" marks a null string so comparisons show
    // it plainly.
    std::string text(chars);
    env_->ReleaseStringUTFChars(static_cast<jstring>(string), chars);
    return text;
  }
  std::string TextOf(jobject object) {
    if (object == nullptr) return "<null>";
    jclass object_class = Class("java/lang/Object");
    jmethodID to_string = env_->GetMethodID(object_class, "toString", "()Ljava/lang/String;");
    // toString is called virtually, so a Class prints as "class name" and a URL prints its spec.
    return Text(env_->CallObjectMethod(object, to_string));
  }
  std::optional<std::string> Bytes(jbyteArray array) {
    // nullopt stands for a null array and an empty string for an empty array, so the tests can
    // tell the two apart.
    if (array == nullptr) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(env_->GetArrayLength(array)), '\0');
    env_->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                             reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
  }
  jbyteArray JavaBytes(const std::string& bytes) {
    jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
    env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                             reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
  }
  // The text of every element, in order.
  std::vector<std::string> Elements(jobject enumeration) {
    std::vector<std::string> texts;
    jclass type = Class("java/util/Enumeration");
    jmethodID has_more = env_->GetMethodID(type, "hasMoreElements", "()Z");
    jmethodID next = env_->GetMethodID(type, "nextElement", "()Ljava/lang/Object;");
    // The enumeration is drained and cannot be read again afterwards.
    while (env_->CallBooleanMethod(enumeration, has_more)) {
      texts.push_back(TextOf(env_->CallObjectMethod(enumeration, next)));
    }
    return texts;
  }
  std::string PendingExceptionClass() {
    jthrowable pending = env_->ExceptionOccurred();
    if (pending == nullptr) return "";
    // The exception must be cleared before any further method call, so it is cleared first and
    // then described.
    env_->ExceptionClear();
    return TextOf(env_->CallObjectMethod(pending, env_->GetMethodID(Class("java/lang/Object"), "getClass",
                                                                   "()Ljava/lang/Class;")));
  }

  JNIEnv* env_ = nullptr;
};

// ---- Class loader ------------------------------------------------------------

class ClassLoaderNativesTest : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    // An ASSERT failure in the base SetUp returns only from that function, so this check stops
    // before using its results.
    if (HasFatalFailure()) return;
    loader_class_ = Class("com/tarnwick/nxo/KestrelClassLoader");
    ASSERT_NE(loader_class_, nullptr);
    loader_ = env_->NewObject(loader_class_, env_->GetMethodID(loader_class_, "<init>", "()V"));
    ASSERT_NE(loader_, nullptr);
  }
  // Adds url as a base result for name. FindResources then returns every added URL, and
  // FindResource returns the first.
  void Put(const char* name, const char* url) {
    jmethodID put = env_->GetMethodID(loader_class_, "put", "(Ljava/lang/String;Ljava/lang/String;)V");
    env_->CallVoidMethod(loader_, put, Str(name), Str(url));
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  // Called virtually, as Java code calls them.
  jobject CallWithName(const char* method, const char* descriptor, const char* name) {
    // GetMethodID with CallObjectMethod dispatches virtually, so the call reaches the registered
    // native, or a Java override if there is one.
    return env_->CallObjectMethod(loader_, env_->GetMethodID(loader_class_, method, descriptor), Str(name));
  }
  jobject FindResources(const char* name) {
    return CallWithName("findResources", "(Ljava/lang/String;)Ljava/util/Enumeration;", name);
  }
  jobject FindResource(const char* name) {
    return CallWithName("findResource", "(Ljava/lang/String;)Ljava/net/URL;", name);
  }

  jclass loader_class_ = nullptr;
  jobject loader_ = nullptr;
};

TEST_F(ClassLoaderNativesTest, RegistrationBindsTheWholeTableBeforeClassesInitialise) {
  EXPECT_EQ(SharedJvm().registered, 7);
  jfieldID seen = env_->GetStaticFieldID(loader_class_, "registeredAtInit", "Ljava/lang/String;");
  EXPECT_EQ(Text(env_->GetStaticObjectField(loader_class_, seen)), "true");
  // Binding again (a second launcher call) is harmless and complete.
  EXPECT_EQ(RegisterLauncherNatives(env_), 7);
}

TEST_F(ClassLoaderNativesTest, FindResourcesCopiesTheBaseResultsInOrderWithDuplicates) {
  Put("res/a.txt", "file:/one/a.txt");
  Put("res/a.txt", "file:/two/a.txt");
  Put("res/a.txt", "file:/one/a.txt");
  jobject found = FindResources("res/a.txt");
  ASSERT_NE(found, nullptr);
  // The result must be the enumeration of a java.util.Vector, checked by its class name.
  EXPECT_EQ(TextOf(env_->GetObjectClass(found)), "class java.util.Vector$1");
  // Duplicates and the order of addition are both kept.
  EXPECT_EQ(Elements(found),
            (std::vector<std::string>{"file:/one/a.txt", "file:/two/a.txt", "file:/one/a.txt"}));
}

TEST_F(ClassLoaderNativesTest, FindResourcesForUnknownNamesIsEmptyNotNull) {
  // Both an unknown name and the one named "null/enumeration" must give an empty enumeration
  // rather than null.
  for (const char* name : {"no/such/thing", "null/enumeration"}) {
    jobject found = FindResources(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_TRUE(Elements(found).empty()) << name;
  }
}

TEST_F(ClassLoaderNativesTest, BaseFailuresStayPending) {
  // The native returns null and leaves the base's exception pending. PendingExceptionClass reads
  // it and clears it before the next call.
  EXPECT_EQ(FindResources("failing/resource"), nullptr);
  EXPECT_EQ(PendingExceptionClass(), "class java.io.IOException");
  EXPECT_EQ(FindResource("failing/resource"), nullptr);
  EXPECT_EQ(PendingExceptionClass(), "class java.lang.IllegalStateException");
}

TEST_F(ClassLoaderNativesTest, FindResourceGivesTheBaseAnswer) {
  Put("app.properties", "file:/first/app.properties");
  Put("app.properties", "file:/second/app.properties");
  // Of two URLs added for one name, the first is the answer.
  EXPECT_EQ(TextOf(FindResource("app.properties")), "file:/first/app.properties");
  EXPECT_EQ(FindResource("missing.properties"), nullptr);
  // A missing resource is a null answer, not an exception.
  EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(ClassLoaderNativesTest, LookupsOfTheirOwnAnswerNull) {
  EXPECT_EQ(CallWithName("findClass", "(Ljava/lang/String;)Ljava/lang/Class;", "java.lang.String"), nullptr);
  EXPECT_EQ(CallWithName("findResource0", "(Ljava/lang/String;)Ljava/net/URL;", "app.properties"), nullptr);
  jmethodID define = env_->GetMethodID(loader_class_, "defineClass",
                                       "(Ljava/lang/String;Ljava/security/CodeSource;)Ljava/lang/Class;");
  // None of these lookups finds anything of its own, and none raises an exception.
  EXPECT_EQ(env_->CallObjectMethod(loader_, define, Str("a.B"), nullptr), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(ClassLoaderNativesTest, EmbeddedJarsAreAlwaysAnEmptyStringArray) {
  config::LaunchConfig config;
  config.SetTextForTesting("usejarprotocol false", 0);
  UseConfig(config);
  jmethodID jars = env_->GetMethodID(loader_class_, "getEmbeddedJars", "()[Ljava/lang/String;");
  // Repeated calls give a new zero-length String[] each time, never null.
  for (int call = 0; call < 3; ++call) {
    auto array = static_cast<jobjectArray>(env_->CallObjectMethod(loader_, jars));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(env_->GetArrayLength(array), 0);
    EXPECT_EQ(TextOf(env_->GetObjectClass(array)), "class [Ljava.lang.String;");
  }
  // The native read the key and keeps its first answer.
  config.SetTextForTesting("usejarprotocol true", 0);
  // The configuration now says true, but the first reading is kept, so the setting still reads as
  // off.
  EXPECT_TRUE(UseJarProtocolOff());
}

// ---- URL handler -------------------------------------------------------------

class HandlerNativeTest : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    if (HasFatalFailure()) return;
    jclass handler_class = Class("com/tarnwick/nxo/Handler");
    ASSERT_NE(handler_class, nullptr);
    handler_ = env_->NewObject(handler_class, env_->GetMethodID(handler_class, "<init>", "()V"));
    load_ = env_->GetMethodID(handler_class, "loadResourceData", "(Ljava/lang/String;)[B");
    ASSERT_NE(load_, nullptr);
    classes_ = Class("com/tarnwick/nxo/test/Classes");
  }
  std::optional<std::string> Load(jstring url) {
    // Calls the native directly, without going through java.net.URL.
    return Bytes(static_cast<jbyteArray>(env_->CallObjectMethod(handler_, load_, url)));
  }
  std::optional<std::string> Load(const std::string& url) { return Load(Str(url)); }
  // Through java.net.URL and the registered protocol handler package.
  std::optional<std::string> ReadUrl(const std::string& url) {
    // Goes through the java.net.URL machinery, so it also covers the protocol-handler option set
    // when the JVM was created.
    jmethodID read = env_->GetStaticMethodID(classes_, "read", "(Ljava/lang/String;)[B");
    return Bytes(static_cast<jbyteArray>(env_->CallStaticObjectMethod(classes_, read, Str(url))));
  }
  std::string DefineAndDescribe(const std::string& bytes) {
    jmethodID define = env_->GetStaticMethodID(classes_, "defineAndDescribe", "([B)Ljava/lang/String;");
    return Text(env_->CallStaticObjectMethod(classes_, define, JavaBytes(bytes)));
  }
  void UseConfig(config::LaunchConfig& config, const std::string& embedded) {
    // The text is set before the context points at the configuration, so the native sees it on its
    // first read.
    config.SetTextForTesting(embedded, 0);
    JvmTest::UseConfig(config);
  }

  jobject handler_ = nullptr;
  jmethodID load_ = nullptr;
  jclass classes_ = nullptr;
};

// The scheme matches in any case. "." and ".." segments are resolved, and a jar prefix up to "!/"
// is dropped. A non-class resource under the scheme gives empty bytes, and any other scheme gives
// null.
TEST_F(HandlerNativeTest, AnswersEachKindOfUrl) {
  struct Case {
    std::string url;
    std::optional<std::string> expected;
  } cases[] = {
      {"NXO:A.class", ExpectedClassBytes("A")},
      {"nxo:.class", ExpectedClassBytes("")},
      {"nxo:Main.class", ExpectedClassBytes("Main")},
      {"nxo:com/./app/Main.class", ExpectedClassBytes("com/app/Main")},
      {"nxo:com/x/../app/Main.class", ExpectedClassBytes("com/app/Main")},
      {"nxo:lib/a.jar!/com/app/Main.class", ExpectedClassBytes("com/app/Main")},
      {"nxo:data/readme.txt", std::string()},
      {"file:/x.class", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.url), c.expected) << c.url;
  // The synthesised class for an empty name is 115 bytes long.
  EXPECT_EQ(Load("nxo:.class")->size(), 115u);
  // A null URL string answers null.
  EXPECT_EQ(Load(static_cast<jstring>(nullptr)), std::nullopt);
}

TEST_F(HandlerNativeTest, LongNamesGetTheirLengthFieldOrNothing) {
  const std::optional<std::string> long_name = Load("nxo:" + std::string(300, 'L') + ".class");
  ASSERT_TRUE(long_name.has_value());
  // The result is 115 + 300 = 415 bytes: the empty-name size plus one byte for each name
  // character.
  ASSERT_EQ(long_name->size(), 415u);
  // The two bytes at offset 49 must match the expected length field for this name.
  EXPECT_EQ(long_name->substr(49, 2), "\x01\x2C");
  // 65536 characters is one more than a two-byte length can hold, so the answer is empty bytes,
  // not null.
  EXPECT_EQ(Load("nxo:" + std::string(65536, 'L') + ".class"), std::string());
}

TEST_F(HandlerNativeTest, UrlStreamsOfTheSchemeCarryTheNativeBytes) {
  EXPECT_EQ(ReadUrl("nxo:com/app/Main.class"), ExpectedClassBytes("com/app/Main"));
  EXPECT_EQ(ReadUrl("nxo:data/readme.txt"), std::string());
}

TEST_F(HandlerNativeTest, SynthesisedClassesAreDefinedAndInstantiated) {
  struct Case {
    std::u16string url;
    std::u16string java_name;
  } cases[] = {
      // Names outside the BMP are not Java identifiers in a class file of
      // this version, so the JVM would refuse them whatever their encoding.
      {u"nxo:A.class", u"A"},
      {u"nxo:lib/a.jar!/com/app/Main.class", u"com.app.Main"},
      {u"nxo:pkg/Caf\u00e9.class", u"pkg.Caf\u00e9"},
      {u"nxo:\u65e5\u672c/\u30af\u30e9\u30b9.class", u"\u65e5\u672c.\u30af\u30e9\u30b9"},
  };
  for (const Case& c : cases) {
    // Str16 passes the names as UTF-16, so non-ASCII names reach the native exactly as given.
    const std::optional<std::string> bytes = Load(Str16(c.url));
    ASSERT_TRUE(bytes.has_value());
    // Text turns the Java name into the UTF-8 form that DefineAndDescribe returns.
    const std::string expected_name = Text(Str16(c.java_name));
    // The class must be defined as a public class extending Object, with one public no-argument
    // constructor and no methods or fields.
    EXPECT_EQ(DefineAndDescribe(*bytes), expected_name +
                                             "|public|java.lang.Object|1 public constructor(0)|"
                                             "0 methods|0 fields");
    EXPECT_FALSE(env_->ExceptionCheck()) << expected_name;
    // Cleared so that the next case's JNI calls run with no exception pending.
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
    }
  }
}

TEST_F(HandlerNativeTest, CompatibleTrueStopsSynthesis) {
  config::LaunchConfig config;
  UseConfig(config, "compatible TRUE");
  // The value matches in any case. Class URLs give empty bytes instead of a synthesised class,
  // while other schemes are still refused with null.
  EXPECT_EQ(Load("nxo:A.class"), std::string());
  EXPECT_EQ(Load("file:/x.class"), std::nullopt);
}

TEST_F(HandlerNativeTest, FakeClassBytesFalseGivesEmptyClassResources) {
  config::LaunchConfig config;
  UseConfig(config, "fakeclassbytes False");
  // "False" in mixed case turns synthesis off: class resources come back empty.
  EXPECT_EQ(Load("nxo:A.class"), std::string());
  // Remembered: a later configuration has no effect.
  UseConfig(config, "fakeclassbytes true");
  EXPECT_EQ(Load("nxo:A.class"), std::string());
}

// ---- A payload shaped like the shipped classes ------------------------------

TEST(PartialPayload, MethodsAndClassesThatAreNotThereAreSkipped) {
  // The partial payload's loader is shaped like the shipped one, so only three natives bind and no
  // exception is left pending.
  if (Payload() != "partial") GTEST_SKIP() << "runs with NXO_TEST_PAYLOAD=partial";
  JNIEnv* env = SharedJvm().env;
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(SharedJvm().registered, 3);
  EXPECT_FALSE(env->ExceptionCheck());
  jclass loader_class = env->FindClass("com/tarnwick/nxo/KestrelClassLoader");
  ASSERT_NE(loader_class, nullptr);
  jobject loader = env->NewObject(loader_class, env->GetMethodID(loader_class, "<init>", "()V"));
  jobject found = env->CallObjectMethod(
      loader, env->GetMethodID(loader_class, "findResources", "(Ljava/lang/String;)Ljava/util/Enumeration;"),
      env->NewStringUTF("nothing/here"));
  ASSERT_NE(found, nullptr);
  jclass enumeration = env->FindClass("java/util/Enumeration");
  // Even with fewer natives bound, findResources still returns an empty enumeration rather than
  // null.
  EXPECT_FALSE(env->CallBooleanMethod(found, env->GetMethodID(enumeration, "hasMoreElements", "()Z")));
  EXPECT_FALSE(env->ExceptionCheck());
}

// ---- The shipped support classes ---------------------------------------------

class RealPayload : public JvmTest {
 protected:
  void SetUp() override {
    // Does JvmTest's work without the full-payload check and without publishing a context, so the
    // shipped classes run without a test configuration.
    if (Payload() != "real") GTEST_SKIP() << "runs with NXO_TEST_PAYLOAD=real";
    env_ = SharedJvm().env;
    ASSERT_NE(env_, nullptr);
    ASSERT_EQ(env_->PushLocalFrame(256), 0);
    loader_class_ = Class("com/tarnwick/nxo/KestrelClassLoader");
    ASSERT_NE(loader_class_, nullptr);
  }
  // A loader of the shipped class over directory URLs, without a parent.
  jobject NewLoader(const std::vector<std::string>& directories) {
    jclass url_class = Class("java/net/URL");
    jmethodID url_init = env_->GetMethodID(url_class, "<init>", "(Ljava/lang/String;)V");
    jobjectArray urls = env_->NewObjectArray(static_cast<jsize>(directories.size()), url_class, nullptr);
    for (std::size_t i = 0; i < directories.size(); ++i) {
      env_->SetObjectArrayElement(urls, static_cast<jsize>(i),
                                  env_->NewObject(url_class, url_init, Str("file:" + directories[i])));
    }
    jmethodID init = env_->GetMethodID(loader_class_, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
    jobject loader = env_->NewObject(loader_class_, init, urls, nullptr);
    EXPECT_NE(loader, nullptr);
    return loader;
  }
  std::optional<std::string> ReadUrl(const std::string& url) {
    jclass url_class = Class("java/net/URL");
    jobject object = env_->NewObject(url_class, env_->GetMethodID(url_class, "<init>", "(Ljava/lang/String;)V"),
                                     Str(url));
    // If openStream throws, the result is null with the exception pending, and TearDown reports
    // it.
    jobject stream = env_->CallObjectMethod(object, env_->GetMethodID(url_class, "openStream",
                                                                      "()Ljava/io/InputStream;"));
    if (stream == nullptr) return std::nullopt;
    jclass stream_class = Class("java/io/InputStream");
    // readAllBytes reads the stream to its end.
    return Bytes(static_cast<jbyteArray>(
        env_->CallObjectMethod(stream, env_->GetMethodID(stream_class, "readAllBytes", "()[B"))));
  }

  jclass loader_class_ = nullptr;
};

TEST_F(RealPayload, BindsTheStartClassesAtOnceAndTheOthersWhenTheyInitialise) {
  // At start, KestrelClassLoader: defineClass, findResource0, findResources,
  // modulePackages (findClass and findResource are Java methods there);
  // Handler: bindNatives, loadResourceData.
  EXPECT_EQ(SharedJvm().registered, 6);
  // The others bind theirs as they initialise, inside a launched application
  // (which the launcher names in this property): a call then reaches the
  // launcher instead of ending in UnsatisfiedLinkError.
  ASSERT_TRUE(jni::SetSystemProperty(env_, "nxo.app.path", "/nonexistent/app"));
  jclass instances = Class("com/tarnwick/nxo/Instances");
  ASSERT_NE(instances, nullptr);
  env_->CallStaticIntMethod(instances, env_->GetStaticMethodID(instances, "getCurrentInstance", "()I"));
  EXPECT_EQ(PendingExceptionClass(), "");
  jclass splash = Class("com/tarnwick/nxo/SplashScreen");
  ASSERT_NE(splash, nullptr);
  env_->CallStaticObjectMethod(
      splash, env_->GetStaticMethodID(splash, "nativeGetSplashScreen", "()Lcom/tarnwick/nxo/SplashScreen;"));
  EXPECT_EQ(PendingExceptionClass(), "");
}

TEST_F(RealPayload, LoaderFallsBackToItsArchives) {
  test::TempDir first, second;
  test::WriteFile(first.File("r.txt"), "one");
  test::WriteFile(second.File("r.txt"), "two");
  std::filesystem::create_directories(second.Path() / "p");
  test::WriteFile((second.Path() / "p" / "Q.class").string(), ExpectedClassBytes("p/Q"));
  // Both directories hold r.txt, and only the second holds p/Q.class.
  jobject loader = NewLoader({first.Str(), second.Str()});
  ASSERT_NE(loader, nullptr);

  jobject found = env_->CallObjectMethod(
      loader, env_->GetMethodID(loader_class_, "findResources", "(Ljava/lang/String;)Ljava/util/Enumeration;"),
      Str("r.txt"));
  ASSERT_NE(found, nullptr);
  // Both directories' URLs come back, in the order the directories were given.
  EXPECT_EQ(Elements(found), (std::vector<std::string>{"file:" + first.Str() + "r.txt",
                                                       "file:" + second.Str() + "r.txt"}));
  jobject none = env_->CallObjectMethod(
      loader, env_->GetMethodID(loader_class_, "findResources", "(Ljava/lang/String;)Ljava/util/Enumeration;"),
      Str("absent.txt"));
  // A name that neither directory holds gives an empty enumeration, not null.
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(Elements(none).empty());

  // findClass asks findResource0 and defineClass, which find nothing, and
  // then defines the class from the directory.
  jobject loaded = env_->CallObjectMethod(
      loader, env_->GetMethodID(loader_class_, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"), Str("p.Q"));
  // The class file exists only in the second directory, so this also covers the fallback past the
  // first.
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(TextOf(loaded), "class p.Q");
}

TEST_F(RealPayload, SchemeUrlsReadTheNativeBytes) {
  EXPECT_EQ(ReadUrl("nxo:lib/a.jar!/com/app/Main.class"), ExpectedClassBytes("com/app/Main"));
  EXPECT_EQ(ReadUrl("nxo:data/readme.txt"), std::string());
}

}  // namespace
}  // namespace nxo::natives
