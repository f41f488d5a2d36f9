#pragma once
// Which media outside its package each of this user's projects may use:
// for each project id (the registry's, drawn here, so a package cannot
// bring its own), the absolute paths that this user's saves wrote or this
// user chose (an import, a relink, "use this file"). A package from
// elsewhere can name any file of the user's in its media.json; an
// external entry that is not recorded for its project is not read at all
// until the user says so. Entries inside the package need no record.
//
// The record is external-media.json in the program's own data folder, not
// beside the projects: packages and whatever came with them are unpacked
// there. It is written as the project registry is: every change re-reads
// the file, adds to what it holds and replaces it atomically under a lock
// beside it, so copies of the program sharing one HOME keep each other's
// additions; a copy sees another's additions at its next question.
//
// Projects saved before the record existed carry none: the first time
// there is no record file, every external entry of the packages the
// registry lists then is recorded once. A package opened for the first
// time later gets no such grant, nor does one listed after a record that
// could not be read was set aside.
//
// Threads: any; calls are serialised.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tremvalo {

class ExternalMediaRecord {
 public:
  // The record at `recordPath`; `registryPath` is the project registry's
  // file, read only for the first grant.
  ExternalMediaRecord(std::string recordPath, std::string registryPath);
  // The data folder's record over the projects folder's registry; made on
  // first use and kept until the process ends.
  static ExternalMediaRecord& shared();

  // Whether `path` (an external entry's absolute path, lexically normal
  // or not) is recorded for the project.
  bool contains(const std::string& projectId, const std::string& path);
  // Records the paths for the project. False when the file could not be
  // written: this copy still knows them and writes them with the next one.
  bool add(const std::string& projectId, const std::vector<std::string>& paths);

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
  using Projects = std::map<std::string, std::set<std::string>>;
  struct Read {
    bool present = false;
    bool readable = true;
    std::string problem;
    Projects projects;
  };

  static Stamp stampOf(const std::string& path);
  static Read readFile(const std::string& path);
  void start();
  void refresh();
  bool write(const Projects& projects);
  Projects grantKnownProjects() const;

  const std::string recordPath_;
  const std::string registryPath_;
  std::mutex mutex_;
  bool started_ = false;
  Stamp stamp_;
  Projects projects_;    // as last read, with this copy's additions
  Projects unwritten_;   // additions a failed write did not keep
};

}  // namespace tremvalo
