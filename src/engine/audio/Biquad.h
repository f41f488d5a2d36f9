#pragma once
// A cascade of second-order sections in transposed direct form II. Each
// section is b0, b1, b2, a1, a2 (a0 normalised to 1); sections are
// cascaded by concatenating their five coefficients. Samples are floats,
// the state runs in double precision and carries over between process()
// calls, so a signal cut into blocks filters exactly as in one pass.
#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace tremvalo {

class Biquad {
 public:
  // None when the list is empty or not a whole number of sections.
  static bool valid(const std::vector<double>& coefficients) {
    return !coefficients.empty() && coefficients.size() % 5 == 0;
  }
  explicit Biquad(std::vector<double> coefficients)
      : c_(std::move(coefficients)), state_(c_.size() / 5 * 2, 0.0) {}

  void process(const float* in, float* out, size_t n) {
    const size_t sections = c_.size() / 5;
    for (size_t i = 0; i < n; ++i) {
      double x = in[i];
      for (size_t s = 0; s < sections; ++s) {
        const double* k = &c_[5 * s];
        double& z1 = state_[2 * s];
        double& z2 = state_[2 * s + 1];
        const double y = k[0] * x + z1;
        z1 = k[1] * x - k[3] * y + z2;
        z2 = k[2] * x - k[4] * y;
        x = y;
      }
      out[i] = static_cast<float>(x);
    }
  }
  std::vector<float> process(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    process(in.data(), out.data(), in.size());
    return out;
  }

  // The cascade's gain in dB at `hz`, from the coefficients.
  static double responseDB(const std::vector<double>& c, double hz, double sampleRate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * 3.14159265358979323846 * hz / sampleRate);
    std::complex<double> h = 1;
    for (size_t s = 0; s + 5 <= c.size(); s += 5)
      h *= (c[s] + c[s + 1] * z1 + c[s + 2] * z1 * z1) / (1.0 + c[s + 3] * z1 + c[s + 4] * z1 * z1);
    return 20 * std::log10(std::abs(h));
  }

 private:
  std::vector<double> c_;
  std::vector<double> state_;
};

}  // namespace tremvalo
