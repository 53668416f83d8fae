// The packer checks "message" lines against the key table's message numbers;
// the launcher's catalogue must hold exactly those.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "config/keys.h"
#include "launcher/messages.h"

namespace nxo::launcher {
namespace {

TEST(MessageNumbers, TheKeyTableNamesExactlyTheCataloguesMessages) {
  for (unsigned number = 0; number < 64; ++number) {
    const bool in_table = std::find(std::begin(config::kMessageNumbers), std::end(config::kMessageNumbers),
                                    number) != std::end(config::kMessageNumbers);
    EXPECT_EQ(in_table, BuiltInMessageText(number)[0] != '\0') << "message " << number;
  }
}

TEST(MessageNumbers, EveryBuiltInTextPassesAsItsOwnOverride) {
  // The conversions the checker asks for are those the launcher formats
  // with: a check that refused the launcher's own text would be wrong.
  for (unsigned number : config::kMessageNumbers) {
    config::ConfigChecker checker(config::ConfigUse::kPacked);
    const std::string line = "message " + std::to_string(number) + "=" + BuiltInMessageText(number);
    EXPECT_EQ(checker.Check(line).reason, "") << line;
  }
}

}  // namespace
}  // namespace nxo::launcher
