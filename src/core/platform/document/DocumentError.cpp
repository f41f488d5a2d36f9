#include "core/platform/document/DocumentError.h"

namespace tremvalo {

DocumentError DocumentError::fileReadCorruptFile() {
  return {Kind::fileReadCorruptFile, kFileReadCorruptFileCode,
          "The file couldn\u2019t be opened because it isn\u2019t in the correct format."};
}

DocumentError DocumentError::fileWriteUnknown() {
  return {Kind::fileWriteUnknown, kFileWriteUnknownCode, "The file couldn\u2019t be saved."};
}

DocumentError DocumentError::fileSystem(int errnoValue, std::string description) {
  return {Kind::fileSystem, errnoValue, std::move(description)};
}

DocumentError DocumentError::decoding(std::string description) {
  return {Kind::decoding, 0, std::move(description)};
}

DocumentError DocumentError::fileChangedByAnotherApplication(const std::string& documentName) {
  return {Kind::fileChanged, kFileWriteUnknownCode,
          "The document \u201C" + documentName +
              "\u201D could not be saved. The file has been changed by another application."};
}

DocumentError DocumentError::fileMoved(const std::string& documentName) {
  return {Kind::fileMoved, kFileNoSuchFileCode,
          "The document \u201C" + documentName +
              "\u201D could not be saved. It was moved, renamed or deleted while it was open."};
}

}  // namespace tremvalo
