#pragma once
// What the reference trimming and compression share: their output names
// in the private temporary folder, quiet removal, and the way a rate is
// printed in their log lines.
#include <string>

namespace tremvalo::mediajobs {

// "<private temporary folder>/<prefix><UUID>.mp4"; empty when the folder
// cannot be made.
std::string temporaryOutput(const std::string& prefix);
void removeFile(const std::string& path);
// A rate as a decimal number ("29.97", "30.0", "0.0").
std::string decimal(double value);

}  // namespace tremvalo::mediajobs
