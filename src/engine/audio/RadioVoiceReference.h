#pragma once
// The reference radio-voice equaliser at 48 kHz: a 100 Hz high-pass
// (Q 1/√2), −2 dB at 300 Hz over one octave and +3 dB at 3 kHz over 1.5
// octaves, as three sections after the Audio EQ Cookbook (b0, b1, b2, a1,
// a2 each).
#include <vector>

namespace tremvalo::RadioVoiceReference {

inline constexpr double highpassQ = 0.7071067811865476;

std::vector<double> highpass(double f, double q);
std::vector<double> peaking(double f, double octaves, double gainDB);
const std::vector<double>& referenceCoefficients();

}  // namespace tremvalo::RadioVoiceReference
