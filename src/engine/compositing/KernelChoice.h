#pragma once
// The choice between the plain and the wide build of the per-pixel kernels.
//
// The per-pixel conversions come in two builds: the plain one (SSE2, which
// every x86-64 has) and a wide one (AVX2, eight lanes) taken when the CPU
// has it, chosen once at start-up. The wide kernels do the same arithmetic
// in the same order, so both give the same pixels to the bit; the plain
// one stays the reference the wide one is checked against.
namespace tremvalo {

bool wideKernelsAvailable();
// Whether the wide kernels are in use (on by default where available);
// turning them on where the CPU lacks them does nothing.
bool wideKernelsEnabled();
void setWideKernelsEnabled(bool enabled);

}  // namespace tremvalo
