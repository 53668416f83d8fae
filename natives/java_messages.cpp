// Messages between instances as Java objects: the receiver that deserialises
// and delivers them, and the serialisation of what is sent.
#include "natives/java_messages.h"

#include "jni/jni_helpers.h"
#include "platform/threads.h"
#include "support/never_destroyed.h"

namespace nxo::natives {

namespace {

// Four zero bytes that SerializeJavaObject puts before the serialised object and Deliver requires
// before deserialising; a 20-byte serialisation travels as 24 bytes.
constexpr std::size_t kHeaderSize = 4;

using jni::CallVoidMethod;
using jni::CheckException;
using jni::ClassOf;
using jni::Construct;
using jni::LoaderOf;
using jni::LocalRef;
using jni::NewLocalRef;

// Messages arrive on the messaging thread: the receiver's classes are found
// through the thread's context loader, as on the thread that set it.
void SetContextLoader(JNIEnv* env, jobject loader) {
  LocalRef<jclass> thread_class = jni::FindClass(env, "java/lang/Thread");
  // Without Thread the context loader stays as it was and the pending exception is cleared;
  // deserialisation still goes ahead.
  if (!thread_class) {
    CheckException(env, false);
    return;
  }
  jmethodID current =
      env->GetStaticMethodID(thread_class.get(), "currentThread", "()Ljava/lang/Thread;");
  jmethodID set = env->GetMethodID(thread_class.get(), "setContextClassLoader",
                                   "(Ljava/lang/ClassLoader;)V");
  if (current != nullptr && set != nullptr) {
    LocalRef<> thread(env, env->CallStaticObjectMethod(thread_class.get(), current));
    // setContextClassLoader runs only when currentThread returned a thread without throwing.
    if (!env->ExceptionCheck() && thread) env->CallVoidMethod(thread.get(), set, loader);
  }
  CheckException(env, false);
}

// Reads the object in |bytes| with |loader|, admitting what the stream's
// filter allows for a receiver of |receiver_type|.
LocalRef<> Deserialize(JNIEnv* env, jclass stream_class, jobject loader, jclass receiver_type,
                       const std::string& bytes) {
  // Deliver has already dropped messages shorter than the header, so this cannot wrap: a 24-byte
  // message gives a 20-byte array, a bare header an empty one.
  const auto length = static_cast<jsize>(bytes.size() - kHeaderSize);
  LocalRef<jbyteArray> array(env, env->NewByteArray(length));
  if (!array) {
    CheckException(env, true);
    return LocalRef<>();
  }
  env->SetByteArrayRegion(array.get(), 0, length,
                          reinterpret_cast<const jbyte*>(bytes.data() + kHeaderSize));
  LocalRef<> object;
  LocalRef<> source = Construct(env, "java/io/ByteArrayInputStream", "([B)V", array.get());
  LocalRef<> stream;
  // Each step runs only when the previous one produced an object; the stream is handed the
  // receiver's loader and class along with the bytes.
  if (source)
    stream = Construct(env, stream_class, "(Ljava/io/InputStream;Ljava/lang/ClassLoader;Ljava/lang/Class;)V",
                       source.get(), loader, receiver_type);
  if (stream) {
    jmethodID read = env->GetMethodID(stream_class, "readObject", "()Ljava/lang/Object;");
    if (read != nullptr) object = LocalRef<>(env, env->CallObjectMethod(stream.get(), read));
    // A throwing readObject yields no object even if a reference came back, and close still runs
    // afterwards.
    if (CheckException(env, true)) object = LocalRef<>();
    CallVoidMethod(env, stream.get(), "close");
  }
  // Clears whatever the constructors or close threw, so the caller never continues with an
  // exception pending.
  CheckException(env, true);
  return object;
}

}  // namespace

// Does every lookup and creates the global references before taking the lock, so the lock is held
// only for the swap; a receiver without onReceive, or a missing stream class, is still stored but
// makes Deliver drop messages.
void JavaReceiver::Set(JNIEnv* env, jobject receiver) {
  jobject new_receiver = nullptr;
  jobject new_loader = nullptr;
  jclass new_stream_class = nullptr;
  jmethodID new_method = nullptr;
  if (receiver != nullptr) {
    LocalRef<jclass> type = ClassOf(env, receiver);
    new_method = env->GetMethodID(type.get(), "onReceive", "(ILjava/io/Serializable;)V");
    if (new_method == nullptr) CheckException(env, false);
    LocalRef<> loader = LoaderOf(env, type.get());
    // Found from this native's own class, so by the loader of the support classes.
    LocalRef<jclass> stream_class = jni::FindClass(env, "com/tarnwick/nxo/ClassLoaderObjectInputStream");
    if (!stream_class) CheckException(env, false);
    new_receiver = env->NewGlobalRef(receiver);
    if (loader) new_loader = env->NewGlobalRef(loader.get());
    if (stream_class) new_stream_class = static_cast<jclass>(env->NewGlobalRef(stream_class.get()));
  }
  std::lock_guard<platform::Mutex> hold(lock_);
  // The VM is recorded on every Set and is what Deliver uses to attach the messaging thread.
  env->GetJavaVM(&vm_);
  if (receiver_ != nullptr) env->DeleteGlobalRef(receiver_);
  if (class_loader_ != nullptr) env->DeleteGlobalRef(class_loader_);
  if (input_stream_class_ != nullptr) env->DeleteGlobalRef(input_stream_class_);
  receiver_ = new_receiver;
  class_loader_ = new_loader;
  input_stream_class_ = new_stream_class;
  on_receive_ = new_method;
}

void JavaReceiver::Deliver(std::int32_t sender, const std::string& bytes) {
  if (bytes.size() < kHeaderSize || bytes.compare(0, kHeaderSize, std::string(kHeaderSize, '\0')) != 0)
    return;
  JavaVM* vm;
  {
    std::lock_guard<platform::Mutex> hold(lock_);
    // Checked before attaching, so a message with no receiver costs no thread attachment.
    if (receiver_ == nullptr || on_receive_ == nullptr || input_stream_class_ == nullptr) return;
    vm = vm_;
  }
  JNIEnv* env = nullptr;
  // Daemon attachment keeps the messaging thread from holding the JVM open at exit; if attaching
  // fails the message is lost.
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
  {
    LocalRef<> receiver;
    LocalRef<> loader;
    LocalRef<jclass> stream_class;
    jmethodID on_receive;
    {
      // Local references keep the objects alive should Set replace them now.
      std::lock_guard<platform::Mutex> hold(lock_);
      receiver = NewLocalRef(env, receiver_);
      loader = NewLocalRef(env, class_loader_);
      stream_class = NewLocalRef(env, input_stream_class_);
      on_receive = on_receive_;
    }
    // Checked again: Set may have cleared the receiver between the two locked sections.
    if (receiver && stream_class && on_receive != nullptr) {
      SetContextLoader(env, loader.get());
      LocalRef<jclass> receiver_type = ClassOf(env, receiver.get());
      LocalRef<> object = Deserialize(env, stream_class.get(), loader.get(), receiver_type.get(), bytes);
      if (object) {
        env->CallVoidMethod(receiver.get(), on_receive, static_cast<jint>(sender), object.get());
        CheckException(env, false);  // what onReceive throws is its own affair
      }
    }
  }
  // After the block so that every LocalRef above is deleted while the thread is still attached.
  vm->DetachCurrentThread();
}

namespace {
// Never destroyed: the messaging thread may deliver while the process exits.
NeverDestroyed<JavaReceiver> java_receiver;
}  // namespace

// The one receiver for the process, shared by setReceiver and every delivery.
JavaReceiver& TheJavaReceiver() { return java_receiver.get(); }

std::string SerializeJavaObject(JNIEnv* env, jobject object) {
  std::string message;
  LocalRef<> buffer = Construct(env, "java/io/ByteArrayOutputStream", "()V");
  // Returns the still empty string, which sendObject treats as nothing to send.
  if (CheckException(env, true) || !buffer) return message;
  LocalRef<> stream =
      Construct(env, "java/io/ObjectOutputStream", "(Ljava/io/OutputStream;)V", buffer.get());
  bool failed = CheckException(env, true) || !stream;
  if (!failed) {
    const jmethodID write = env->GetMethodID(ClassOf(env, stream.get()).get(), "writeObject", "(Ljava/lang/Object;)V");
    if (write != nullptr) env->CallVoidMethod(stream.get(), write, object);
    failed = CheckException(env, true) || write == nullptr;
    // close runs even after a failed write and its own failure also counts; it also flushes the
    // object stream into the buffer, so toByteArray must come after it.
    failed = !CallVoidMethod(env, stream.get(), "close") || failed;
  }
  if (!failed) {
    const jmethodID to_array = env->GetMethodID(ClassOf(env, buffer.get()).get(), "toByteArray", "()[B");
    LocalRef<jbyteArray> array;
    if (to_array != nullptr)
      array = LocalRef<jbyteArray>(
          env, static_cast<jbyteArray>(env->CallObjectMethod(buffer.get(), to_array)));
    if (!CheckException(env, true) && array) {
      const jsize length = env->GetArrayLength(array.get());
      // Zero-filling leaves the four header bytes at 0 and the object bytes are copied after them:
      // a 20-byte array gives a 24-byte message.
      message.assign(kHeaderSize + static_cast<std::size_t>(length), '\0');
      env->GetByteArrayRegion(array.get(), 0, length,
                              reinterpret_cast<jbyte*>(message.data() + kHeaderSize));
    }
  }
  return message;
}

}  // namespace nxo::natives
