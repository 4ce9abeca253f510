#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

SimMachine::SimMachine() {
  env_.memory = &memory_;
  env_.files = &files_;
  env_.streams = &streams_;
  env_.clock = &clock_;
  env_.adapters = &adapters_;
  env_.devices = &devices_;
  env_.dialup = &dialup_;
}

}  // namespace wanmeter::platform::sim
