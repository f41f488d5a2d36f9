#pragma once
// The error a document operation reports: the platform's file-reading and
// file-writing errors by their codes, the file system's own errors by
// errno, and decoding failures by the decoder's description.
#include <string>

namespace tremvalo {

struct DocumentError {
  enum class Kind {
    fileReadCorruptFile,  // code 259: the file is missing or not in the right format
    fileWriteUnknown,     // code 512: the document could not be written
    fileSystem,           // code is the errno value
    decoding,             // the file's contents did not decode
    fileChanged,          // code 512: another program changed the file since it was read or saved
    fileMoved,            // code 4: the file is no longer where the document was read or saved
  };
  static constexpr int kFileReadCorruptFileCode = 259;
  static constexpr int kFileWriteUnknownCode = 512;
  static constexpr int kFileNoSuchFileCode = 4;

  Kind kind = Kind::fileWriteUnknown;
  int code = kFileWriteUnknownCode;
  std::string description;  // the localized description

  static DocumentError fileReadCorruptFile();
  static DocumentError fileWriteUnknown();
  static DocumentError fileSystem(int errnoValue, std::string description);
  static DocumentError decoding(std::string description);
  // The save was refused so as not to overwrite another program's change.
  static DocumentError fileChangedByAnotherApplication(const std::string& documentName);
  // The document's location was moved, renamed or removed while it was open.
  static DocumentError fileMoved(const std::string& documentName);

  bool operator==(const DocumentError&) const = default;
};

}  // namespace tremvalo
