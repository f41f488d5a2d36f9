#pragma once
// Which media outside its package each of this user's projects may use:
// for each project id (the registry's, drawn here, so a package cannot
// bring its own), the absolute paths that this user's saves wrote or this
// user chose (an import, a relink, "use this file"). A package from
// elsewhere can name any file of the user's in its media.json; an
// external entry that is not recorded for its project is not read at all
// until the user says so. Entries inside the package need no record.
//
// The registry knows a project by its location, and a package from
// elsewhere can stand where one of the user's stood (unpacked there after
// the user's was removed, or over it). So a project's paths are granted
// only to the media lists this user's program wrote there or the user
// vouched for: each is known by the digest of media.json's bytes, and the
// project keeps its last few (a save records its list before writing it,
// so a save cut off leaves a list that is still known). A package at a
// project's location whose list is none of them gets none of the
// project's paths, and the project's record is let go: it is not that
// project any more.
//
// The record is external-media.json in the program's own data folder, not
// beside the projects: packages and whatever came with them are unpacked
// there. It is written as the project registry is: every change re-reads
// the file, adds to what it holds and replaces it atomically under a lock
// beside it, so copies of the program sharing one HOME keep each other's
// changes; a copy sees another's at its next question.
//
// Projects saved before the record existed carry none: the first time
// there is no record file, every external entry of the packages the
// registry lists then is recorded once, with their lists as they stand. A
// package opened for the first time later gets no such grant, nor does one
// listed after a record that could not be read was set aside. A record
// written before lists were kept takes each project's list from its
// package as it stands when the record is first read so.
//
// Threads: any; calls are serialised.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tremvalo {

class ExternalMediaRecord {
 public:
  // The record at `recordPath`; `registryPath` is the project registry's
  // file, read only where packages are taken as they stand (the first
  // grant, a record from before lists were kept).
  ExternalMediaRecord(std::string recordPath, std::string registryPath);
  // The data folder's record over the projects folder's registry; made on
  // first use and kept until the process ends.
  static ExternalMediaRecord& shared();

  // The digest a media list is known by: of media.json's bytes as stored.
  static std::string listDigest(std::string_view bytes);

  // What a package may read of its project's record.
  struct Grants {
    std::set<std::string> paths;  // lexically normal
    bool contains(const std::string& path) const;
  };
  // The project's paths, when `listDigest` is one of the project's known
  // lists; otherwise none, and the project's record is let go.
  Grants grantsFor(const std::string& projectId, const std::string& listDigest);
  // Whether `path` (an external entry's absolute path, lexically normal
  // or not) is recorded for the project, whatever list it comes with.
  bool contains(const std::string& projectId, const std::string& path);
  // Records the paths for the project. False when the file could not be
  // written: this copy still knows them and writes them with the next one.
  bool add(const std::string& projectId, const std::vector<std::string>& paths);
  // Makes the list one of the project's (a save's, before it is written;
  // one the user vouched for). Written as add() is; nothing for a project
  // that has no paths recorded, which its lists would not grant. Without
  // `wait`, a record busy on another thread is left alone (false): a quit
  // past its bound writes the package first.
  bool addList(const std::string& projectId, const std::string& listDigest, bool wait = true);

  // Reads the record now, making the first grant when there is none: at
  // start-up, before this run lists any package.
  void prepare();

  const std::string& path() const { return recordPath_; }

 private:
  struct Stamp {
    bool present = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    std::set<std::string> paths;
    std::vector<std::string> lists;  // newest first
  };
  using Projects = std::map<std::string, Entry>;
  // A change as it is made on whatever the file holds when it is written.
  using Change = std::function<void(Projects&)>;
  struct Read {
    bool present = false;
    bool readable = true;
    bool listsKept = false;  // written since lists are kept
    std::string problem;
    Projects projects;
  };

  static Stamp stampOf(const std::string& path);
  static Read readFile(const std::string& path);
  void start();
  void refresh();
  bool change(Change change);
  bool write(const Projects& projects);
  Projects grantKnownProjects() const;
  void takeListsFromPackages(Projects& projects) const;

  const std::string recordPath_;
  const std::string registryPath_;
  std::mutex mutex_;
  bool started_ = false;
  Stamp stamp_;
  Projects projects_;             // as last read, with this copy's changes
  std::vector<Change> unwritten_;  // changes a failed write did not keep
};

}  // namespace tremvalo
