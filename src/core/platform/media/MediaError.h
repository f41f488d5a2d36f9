#pragma once
// The one error value of the media engine's reading half. Callers branch on
// the code; the message is for logs and says which file and why.
#include <string>

namespace tremvalo {

struct MediaError {
  enum class Code {
    refusedPath,      // not a local regular file (URL, FIFO, folder, device)
    notFound,         // no such file
    openFailed,       // the file is there but is not media FFmpeg can read
    noSuchTrack,      // no track of the wanted kind, or a bad track index
    unsupported,      // no decoder, or a format the reader cannot convert
    decodeFailed,     // the decoder gave up
    seekFailed,
    invalidArgument,  // a time or range that is not numeric, a negative length
    endedEarly,       // the source's sound or picture ends before what was asked of it
  };
  Code code = Code::openFailed;
  std::string message;
};

}  // namespace tremvalo
