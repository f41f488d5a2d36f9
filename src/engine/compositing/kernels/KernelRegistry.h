#pragma once
// Which image kernels this process can run.
//
// Every kernel family is compiled into the program, so in normal use each
// one is present. The registry keeps the switch that the effects consult
// before running a kernel: a kernel marked absent makes its effect return
// the picture it was given, exactly as a kernel that failed to load would.
// Tests use it to check those pass-through rules.
//
// Threading: any thread may read or change the switches; reads are single
// atomic loads, so the per-frame cost is nil.
#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

namespace tremvalo {

enum class Kernel {
  chromaKey,
  clarityHaze,
  glowBright,
  glowComposite,
  gradeCurves,
  grain,
  highlightsShadows,
  hueCurves,
  lutTetra,
  levels,
  vignette,
  wheels,
};

inline constexpr size_t kKernelCount = 12;

// The kernel's function name ("chromaKey", "lutTetra", ...).
std::string_view toString(Kernel k);

class KernelRegistry {
 public:
  // The process-wide registry.
  static KernelRegistry& shared();

  bool isAvailable(Kernel k) const {
    return available_[static_cast<size_t>(k)].load(std::memory_order_relaxed);
  }
  void setAvailable(Kernel k, bool available) {
    available_[static_cast<size_t>(k)].store(available, std::memory_order_relaxed);
  }
  // Every kernel present again.
  void restoreAll();

  // Marks one kernel absent for the guard's lifetime (tests).
  class ScopedAbsence {
   public:
    explicit ScopedAbsence(Kernel k) : kernel_(k) { shared().setAvailable(k, false); }
    ~ScopedAbsence() { shared().setAvailable(kernel_, true); }
    ScopedAbsence(const ScopedAbsence&) = delete;
    ScopedAbsence& operator=(const ScopedAbsence&) = delete;

   private:
    Kernel kernel_;
  };

 private:
  KernelRegistry();
  std::array<std::atomic<bool>, kKernelCount> available_;
};

}  // namespace tremvalo
