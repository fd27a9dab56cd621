// The interlocked counts on their own, for the host's objects as well as the modules'.
#include <windows.h>

#include "platform.h"

namespace lumov::platform {

int32_t IncrementCount(volatile int32_t* value) {
  return ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

int32_t DecrementCount(volatile int32_t* value) {
  return ::InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

}  // namespace lumov::platform
