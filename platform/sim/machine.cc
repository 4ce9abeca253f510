/*
 * Points the environment at this machine's simulated parts, so the environment must not outlive
 * it. The clock gets the kernel, which Advance notifies.
 */
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

SimMachine::SimMachine() {
  env_.memory = &memory_;
  env_.files = &files_;
  env_.streams = &streams_;
  env_.clock = &clock_;
  clock_.AttachKernel(&kernel_);
  env_.sync = &sync_;
  env_.threads = &threads_;
  env_.module = &module_;
  env_.address_changes = &address_changes_;
  env_.adapters = &adapters_;
  env_.devices = &devices_;
  env_.dialup = &dialup_;
}

}  // namespace wanmeter::platform::sim
