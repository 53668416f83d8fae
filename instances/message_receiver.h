// The one thing messaging asks of whoever receives: a place for completed
// messages. Kept apart from the instance state, so that a receiver (the Java
// one in natives/) depends on this alone and the state never on a receiver.
#pragma once

#include <cstdint>
#include <string>

namespace nxo::instances {

// Where completed messages go: the Java receiver in the launcher, raw bytes
// in tests. Called on the messaging thread, one message at a time.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  virtual void Deliver(std::int32_t sender, const std::string& bytes) = 0;
};

}  // namespace nxo::instances
