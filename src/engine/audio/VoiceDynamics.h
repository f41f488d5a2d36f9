#pragma once
// The de-esser and the compressor the radio-voice bake runs on each
// channel, and the Butterworth sections (Q = 1/√2, after the Audio EQ
// Cookbook) that they and the probe's band meter are built from. Pure
// functions on values; any thread.
#include <vector>

namespace tremvalo::VoiceDynamics {

// b0, b1, b2, a1, a2 of one section.
std::vector<double> butterworthHighpass(double f, double sampleRate);
std::vector<double> butterworthLowpass(double f, double sampleRate);

// Turns down only the 5.5–9 kHz band once its envelope passes a threshold
// (−24 dBFS at amount 0 to −34 at 1), by up to 14 × amount dB.
std::vector<float> deess(const std::vector<float>& samples, double amount, double sampleRate);
// A soft-knee compressor (threshold −16 − 10·amount dBFS, ratio 1.6 +
// 2·amount, 8 ms attack, 120 ms release) with make-up gain on every
// sample.
std::vector<float> compress(const std::vector<float>& samples, double amount, double sampleRate);

}  // namespace tremvalo::VoiceDynamics
