// The wide kernels' switch (KernelChoice.h): whether the CPU has AVX2, and
// whether the kernels take it.
#include "engine/compositing/KernelChoice.h"

#include <atomic>

#include "engine/compositing/WideKernels.h"

namespace tremvalo {

bool wideKernelsAvailable() {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

bool wideKernelsEnabled() { return useWide(); }

void setWideKernelsEnabled(bool enabled) { wide_detail::wideSwitch().store(enabled && wideKernelsAvailable()); }

}  // namespace tremvalo
