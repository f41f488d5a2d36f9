#pragma once
// A folder or file import like EditorViewModel::importFinderItems, in the
// same chain of imports, that brings in media only: the folders' text
// notes do not become project documents. For imports the user did not
// start (an agent's tool call).
#include <optional>
#include <string>
#include <vector>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {

QCoro::Task<EditorViewModel::MediaImportSummary> importFinderMediaOnly(EditorViewModel& session, std::vector<QUrl> urls,
                                                                       std::optional<std::string> folderId);

}  // namespace tremvalo
