#pragma once
// The first look at the files of some media refs, for work started by hand
// (captions, sync, voice bakes): each file is touched on the media reads
// with their bound, never on the window's thread, so that a file on a mount
// that stopped answering holds only a worker; the work continues with the
// paths of the files that answered.
//
// Threading: called on the main thread; the session is read before the
// task first suspends and never after, so it may close meanwhile.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tremvalo {

class EditorViewModel;

struct MediaFileLook {
  struct Unanswered {
    std::string mediaRef;
    std::string fileName;
  };
  // A ref whose regular file is there, by its path; a missing or withheld
  // one, or one leading out of the package, is in neither.
  std::map<std::string, std::string> paths;
  std::vector<Unanswered> unanswered;  // in the order asked
  // What a caller says of the first that did not answer: none when all did.
  std::optional<std::string> notAnswered() const;
};

QCoro::Task<MediaFileLook> lookAtMediaFiles(const EditorViewModel& session, std::vector<std::string> refs);

}  // namespace tremvalo
