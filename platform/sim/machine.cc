#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

SimMachine::SimMachine() {
  env_.memory = &memory_;
  env_.files = &files_;
  env_.streams = &streams_;
  env_.clock = &clock_;
}

}  // namespace wanmeter::platform::sim
