#include "services/export/interchange/InterchangeWriter.h"

#include <map>
#include <qcoro/qcorofuture.h>

#include "core/platform/base/FileOps.h"
#include "core/utilities/SourceTimingReader.h"
#include "services/export/ExportService.h"
#include "services/export/interchange/FCPXMLExporter.h"
#include "services/export/interchange/XMLExporter.h"

namespace tremvalo::interchange {
namespace {

// Nested timelines asked for once and kept, so the builders can hold
// pointers to them for the whole build.
struct NestCache {
  std::function<std::optional<Timeline>(const std::string&)> resolve;
  std::map<std::string, std::optional<Timeline>> found;
  const Timeline* operator()(const std::string& id) {
    auto it = found.find(id);
    if (it == found.end()) it = found.emplace(id, resolve ? resolve(id) : std::nullopt).first;
    return it->second ? &*it->second : nullptr;
  }
};

}  // namespace

QCoro::Task<Expected<void, ErrorInfo>> writeDocument(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                                     std::function<std::optional<Timeline>(const std::string&)>
                                                         resolveTimeline,
                                                     ExportFormat format, FCPXMLVersion version, FCPXMLTarget target,
                                                     std::string outputPath) {
  auto nests = std::make_shared<NestCache>();
  nests->resolve = std::move(resolveTimeline);
  Timeline::Resolve lookup = [nests](const std::string& id) { return (*nests)(id); };

  std::map<std::string, std::string> paths;
  const std::set<std::string> refs = FCPXMLExporter::mediaRefsOf(timeline, lookup);
  for (const std::string& ref : refs)
    if (auto path = resolver->expectedPath(ref)) paths.emplace(ref, std::move(*path));
  auto reading = SourceTimingReader::cache(refs, paths);
  const SourceTimingReader::Timings timings = co_await reading;
  std::map<std::string, SourceTimecode> timecodes;
  for (const auto& [ref, timing] : timings)
    if (timing.timecode) timecodes.emplace(ref, *timing.timecode);

  std::string document;
  if (format == ExportFormat::fcpxml) {
    document = FCPXMLExporter::build({timeline, resolver.get(), lookup, version, target, timecodes});
  } else if (format == ExportFormat::xml) {
    document = XMLExporter::build({timeline, resolver.get(), lookup, timecodes});
  } else {
    co_return unexpected(ExportServiceError{ExportServiceError::Code::invalidFormat}.errorInfo());
  }
  // Text from the project is UTF-8 throughout; anything else cannot be written.
  const QByteArray bytes(document.data(), qsizetype(document.size()));
  if (QString::fromUtf8(bytes).toUtf8() != bytes)
    co_return unexpected(ExportServiceError{ExportServiceError::Code::xmlEncodingFailed}.errorInfo());
  // Replaced in one step: a failed write leaves the old file.
  if (auto written = files::writeAtomically(outputPath, document); !written) {
    ErrorInfo info;
    info.domain = "NSPOSIXErrorDomain";
    info.code = written.error().code;
    info.description = written.error().message;
    co_return unexpected(info);
  }
  co_return Ok{};
}

}  // namespace tremvalo::interchange
