#pragma once
// The lock beside a small list file of this account (the project registry,
// the record of external media): every copy of the program using this
// HOME (two desktop sessions of one user, say) reads, changes and writes
// the list under it, so none writes over a change another made since its
// read. It is held for a read and a write of a small file; one that cannot
// be had within two seconds (a stuck network folder) is gone without.
#include <string>

namespace tremvalo {

class ListFileLock {
 public:
  // `owner` names the list in log lines ("ProjectRegistry").
  ListFileLock(const std::string& listPath, const std::string& owner);
  ~ListFileLock();
  ListFileLock(const ListFileLock&) = delete;
  ListFileLock& operator=(const ListFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tremvalo
