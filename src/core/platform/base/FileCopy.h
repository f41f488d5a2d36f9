#pragma once
// Copying a file's bytes without writing what it does not hold. A media
// file can be sparse: a second of movie extended to 100 GB holds 40 KB on
// disk, and a plain read-and-write copy writes all 100 GB of zeros until
// the disk is full for every program on it. The holes are kept, and what
// a copy will write is weighed against the free space before it starts.
#include <cstdint>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/base/FileOps.h"

namespace tremvalo::files {

// The bytes a copy of the open regular file writes: what its data holds on
// disk, never more than its length.
int64_t bytesHeld(int fd);

// Copies the data of `in` into `out` (both regular files, `out` empty) and
// gives `out` the length of `in`, holes left as holes. 0 or an errno.
int copyHeldBytes(int in, int out);

// Space that stays free on every disk a copy writes to, for the programs
// that share it.
inline constexpr int64_t kFreeSpaceReserve = int64_t(64) << 20;

// Refused (ENOSPC) when writing `bytes` into `folder` would leave less than
// the reserve free there; the message gives both figures.
Expected<void, FileError> ensureFreeSpace(const std::string& folder, int64_t bytes);

// "not enough space on the disk" for ENOSPC and EDQUOT, the system's own
// text otherwise.
std::string describeError(int err);

}  // namespace tremvalo::files
