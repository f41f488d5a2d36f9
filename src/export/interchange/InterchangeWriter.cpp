/*
 * Answers an interchange request with the invalidFormat error, whichever format, version or target
 * it names. The failure travels in the awaited Expected; none of the arguments is consulted and
 * nothing is written to outputPath.
 */
#include "export/interchange/InterchangeWriter.h"

#include "export/ExportService.h"

namespace tremvalo::interchange {

QCoro::Task<Expected<void, ErrorInfo>> writeDocument(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                                     std::function<std::optional<Timeline>(const std::string&)>
                                                         resolveTimeline,
                                                     ExportFormat format, FCPXMLVersion version, FCPXMLTarget target,
                                                     std::string outputPath) {
  co_return unexpected(ExportServiceError{ExportServiceError::Code::invalidFormat}.errorInfo());
}

}  // namespace tremvalo::interchange
