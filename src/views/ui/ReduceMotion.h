#pragma once
// The desktop's "reduce motion" accessibility preference. Linux desktops
// keep it in different places, so the application shell reads it at start
// and sets it here; decorative animation of the kit follows it.
namespace tremvalo {

bool reduceMotionEnabled();
void setReduceMotionEnabled(bool enabled);

}  // namespace tremvalo
