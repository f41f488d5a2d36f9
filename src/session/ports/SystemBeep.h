#pragma once

namespace tremvalo {

// The system alert sound that goes with a refusal.
class SystemBeep {
 public:
  virtual ~SystemBeep() = default;
  virtual void beep() {}
};

}  // namespace tremvalo
