// The hook at the steps of the write protocol, through which a test acts as
// another program at the one moment that decides a race branch.
#include <functional>
#include <string>
#include <utility>

#include "platform/base/Files.h"

namespace {

std::function<void(TWriteStep, const std::string&)>& Hook() {
  static std::function<void(TWriteStep, const std::string&)> hook;
  return hook;
}

}  // namespace

void SetWriteStepHook(std::function<void(TWriteStep step, const std::string& target)> hook) {
  Hook() = std::move(hook);
}

void ReachWriteStep(TWriteStep step, const std::string& target) {
  if (Hook()) Hook()(step, target);
}
