#pragma once
// The refusal sound of the running program: the desktop's bell, through
// the application object. Main thread.
#include "session/ports/SystemBeep.h"

namespace tremvalo {

class ApplicationBeep final : public SystemBeep {
 public:
  void beep() override;
};

}  // namespace tremvalo
