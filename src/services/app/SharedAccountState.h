#pragma once

#include "engine/account/AccountService.h"
#include "session/ports/AccountState.h"

namespace tremvalo {

// The shared account service as an editing session sees it (whether AI
// edits may be offered); read at the moment of asking.
class SharedAccountState : public AccountState {
 public:
  bool hasUser() const override { return AccountService::shared().user().has_value(); }
  bool hasToken() const override { return AccountService::shared().token().has_value(); }
  bool isMisconfigured() const override { return AccountService::shared().isMisconfigured(); }
};

}  // namespace tremvalo
