#pragma once

namespace tremvalo {

// Whether the signed-in account may use AI edits: a user with a token and
// a usable backend configuration. Signed out by default.
class AccountState {
 public:
  virtual ~AccountState() = default;
  virtual bool hasUser() const { return false; }
  virtual bool hasToken() const { return false; }
  virtual bool isMisconfigured() const { return false; }
};

}  // namespace tremvalo
