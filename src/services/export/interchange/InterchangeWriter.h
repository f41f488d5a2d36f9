#pragma once
// The interchange documents of a timeline, written for the export service:
// Premiere interchange XML (xmeml version 4) or FCPXML. The media
// lookups are read on the calling (main) thread; the source timecodes
// are read and the document is built and written on a worker. The file
// is replaced atomically: a failed write leaves the old one.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/models/MediaResolver.h"
#include "core/models/Timeline.h"
#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "services/export/ExportOptions.h"
#include "services/export/interchange/InterchangeTypes.h"

namespace tremvalo::interchange {

QCoro::Task<Expected<void, ErrorInfo>> writeDocument(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                                     std::function<std::optional<Timeline>(const std::string&)>
                                                         resolveTimeline,
                                                     ExportFormat format, FCPXMLVersion version, FCPXMLTarget target,
                                                     std::string outputPath);

}  // namespace tremvalo::interchange
