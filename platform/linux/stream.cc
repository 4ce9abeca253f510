#include <new>

#include "platform/linux/platform.h"
#include "platform/memory_stream.h"

namespace wanmeter::platform::linux_backend {

std::unique_ptr<StagingStream> LinuxStreamFactory::CreateStream() {
  return std::unique_ptr<StagingStream>(new (std::nothrow)
                                            MemoryStream(ProcessHeap()));
}

}  // namespace wanmeter::platform::linux_backend
