#pragma once
// Files written under a temporary name beside their destination and moved
// into place when complete: ".<name>.<uuid>.partial" (movies) and
// ".<stem>.partial-<uuid><ext>" (sound files, HDR movies).
//
// Every such file the process writes is held (an advisory lock on it, so
// that no other instance's sweep takes it) and remembered: it is removed
// when the process exits before it is moved into place, however the exit
// comes about short of a kill. The folders they were written in are noted
// in a journal, so a start after a kill can sweep what was left there.
//
// Threading: any thread; the calls share one lock.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tremvalo::partial_files {

// ".<name>.<uuid>.partial" beside the destination.
std::filesystem::path beside(const std::filesystem::path& destination);
// Whether a file name is one of the two namings above.
bool isPartialName(const std::string& fileName);

// One file being written. Made before anything is written to it; the
// writer opens the same path. Removed when dropped uncommitted.
class Partial {
 public:
  explicit Partial(std::filesystem::path path);
  ~Partial();
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Moves the file to `destination`, replacing what is there; an error's
  // text when it cannot, or when the process is already exiting.
  std::optional<std::string> commit(const std::filesystem::path& destination);

 private:
  std::filesystem::path path_;
  int lock_ = -1;
  bool committed_ = false;
};

// The process is ending: every file still being written goes now, and no
// commit happens after, as at exit. For an exit that does not wait for the
// threads still writing (their work finishing later puts nothing in place).
void removeUnfinished();

// Removes, in `folder`, the files of this naming that no running process
// holds and that were last written before `before`. How many went.
size_t sweep(const std::filesystem::path& folder, std::filesystem::file_time_type before);

// Where the folders are noted; none (the default) notes nothing.
void setJournal(std::optional<std::filesystem::path> file);
// Sweeps every folder the journal names of what was left before this
// process started, and forgets the folders that hold no partial any more.
size_t sweepJournalFolders();

}  // namespace tremvalo::partial_files
