#pragma once
// The user's own temporary folder: "tremvalo-<uid>" in the system's
// temporary folder, mode 0700, refused when it is not a plain folder of
// ours (someone else's, a link, open to others). Files other users must
// not read or replace go there, never into the shared folder itself.
#include <optional>
#include <string>

namespace tremvalo {

std::optional<std::string> privateTemporaryFolder();

}  // namespace tremvalo
