/*
 * Turns media refs into the local paths of files that can be reached. The refs are first matched
 * against the session's records without touching the disk, then askEach checks the files in the
 * background, and after the wait the answers are sorted into paths and unanswered files. The list
 * of asked files is shared with the reads, so it stays alive for them even if the task has moved
 * on.
 */
#include "session/editor/MediaFileLook.h"

#include <memory>
#include <set>

#include <qcoro/qcorofuture.h>

#include "core/models/MediaResolver.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

std::optional<std::string> MediaFileLook::notAnswered() const {
  if (unanswered.empty()) return std::nullopt;
  return async::media_reads::notAnsweredText(unanswered.front().fileName);
}

QCoro::Task<MediaFileLook> lookAtMediaFiles(const EditorViewModel& session, std::vector<std::string> refs) {
  struct Asked {
    std::string mediaRef;
    std::string path;
    MediaManifestEntry entry;
  };
  // By the record alone here, in one pass; the files are touched on the reads.
  auto asked = std::make_shared<std::vector<Asked>>();
  std::optional<std::string> projectPath;
  if (const std::shared_ptr<MediaResolver>& resolver = session.mediaResolver()) {
    const auto named = resolver->namedEntries();
    std::set<std::string> seen;
    for (std::string& ref : refs) {
      // A repeated ref is asked once. The set keeps its own copy, so ref can be moved from below.
      if (!seen.insert(ref).second) continue;
      auto it = named.find(ref);
      if (it == named.end() || !it->second.url.isLocalFile()) continue;
      asked->push_back({std::move(ref), filename::localPath(it->second.url), it->second.entry});
    }
    if (const std::optional<QUrl>& url = session.projectURL(); url && url->isLocalFile())
      projectPath = filename::localPath(*url);
  }
  QFuture<std::vector<async::media_reads::Answer>> looking = async::media_reads::askEach(
      asked->size(),
      [asked, projectPath = std::move(projectPath)](size_t i) {
        const Asked& a = (*asked)[i];
        // The record is checked first, so a file that fails standsThere is never touched.
        return MediaResolver::standsThere(a.entry.source, a.entry.type, projectPath) &&
               async::media_reads::touch(a.path);
      },
      async::media_reads::kBound);
  const std::vector<async::media_reads::Answer> answers = co_await looking;
  MediaFileLook look;
  for (size_t i = 0; i < answers.size(); ++i) {
    Asked& a = (*asked)[i];
    // The path is moved out only once its read has answered. Where none came, the worker may still
    // be using the entry, so it is only read.
    if (answers[i] == async::media_reads::Answer::yes) {
      look.paths.emplace(a.mediaRef, std::move(a.path));
    } else if (answers[i] == async::media_reads::Answer::none) {
      Log::editor().warning("media file did not answer within " + std::to_string(async::media_reads::kBound.count()) +
                            " s id=" + a.mediaRef);
      look.unanswered.push_back({a.mediaRef, filename::nameOf(a.path)});
    }
  }
  co_return look;
}

}  // namespace tremvalo
