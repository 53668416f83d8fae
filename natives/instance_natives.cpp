// The natives of com.tarnwick.nxo.Instances, over this process's instance
// state.
#include "instances/instances.h"
#include "natives/java_messages.h"
#include "natives/natives.h"

using nxo::instances::CurrentInstanceState;
using nxo::instances::InstanceState;

// Reports -1 both when the process has no instance state and when messaging has not started;
// otherwise the owner's id, the one sendObject also targets for recipient 0.
jint JNICALL Java_com_tarnwick_nxo_Instances_getFirstInstance(JNIEnv*, jclass) {
  InstanceState* state = CurrentInstanceState();
  return state != nullptr && state->MessagingStarted() ? state->OwnerId() : -1;
}

jint JNICALL Java_com_tarnwick_nxo_Instances_getCurrentInstance(JNIEnv*, jclass) {
  InstanceState* state = CurrentInstanceState();
  return state != nullptr && state->MessagingStarted() ? state->OwnId() : -1;
}

// Unlike the id getters, lists instances whether or not messaging has started; with no state the
// result is an empty array, and only a failed NewIntArray returns null, with its exception
// pending.
jintArray JNICALL Java_com_tarnwick_nxo_Instances_getInstances(JNIEnv* env, jclass) {
  InstanceState* state = CurrentInstanceState();
  std::vector<std::int32_t> ids;
  if (state != nullptr) ids = state->Instances();
  jintArray array = env->NewIntArray(static_cast<jsize>(ids.size()));
  if (array != nullptr && !ids.empty())
    env->SetIntArrayRegion(array, 0, static_cast<jsize>(ids.size()),
                           reinterpret_cast<const jint*>(ids.data()));
  return array;
}

void JNICALL Java_com_tarnwick_nxo_Instances_sendObject(JNIEnv* env, jclass, jint recipient,
                                                        jobject object) {
  InstanceState* state = CurrentInstanceState();
  // Before messaging starts the object is dropped without being serialised, and the Java caller
  // sees no error.
  if (state == nullptr || !state->MessagingStarted()) return;
  // Recipient 0 stands for the owner instance.
  if (recipient == 0) recipient = state->OwnerId();
  // A failed serialisation sends nothing.
  std::string message = nxo::natives::SerializeJavaObject(env, object);
  if (!message.empty()) state->Send(recipient, std::move(message));
}

void JNICALL Java_com_tarnwick_nxo_Instances_flush(JNIEnv*, jclass) {
  InstanceState* state = CurrentInstanceState();
  if (state != nullptr) state->Flush();
}

// A null receiver clears the current one, after which Deliver drops every message.
void JNICALL Java_com_tarnwick_nxo_Instances_setReceiver(JNIEnv* env, jclass, jobject receiver) {
  nxo::natives::TheJavaReceiver().Set(env, receiver);
}
