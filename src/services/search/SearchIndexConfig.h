#pragma once
// Settings and shared switches of visual search.
#include <QUrl>
#include <vector>

#include "services/search/indexing/FrameSampler.h"

namespace tremvalo::SearchIndexConfig {

inline constexpr const char* kEnabledKey = "searchIndexEnabled";
inline constexpr const char* kModelBaseKey = "searchModelBase";

// "searchIndexEnabled" read as a Bool; on when absent or not a Bool.
bool enabled();

// The model's download bases: "searchModelBase" (blanks and tabs trimmed)
// when it holds an address; no model host is published for this build, so
// otherwise none.
std::vector<QUrl> hostedURLs();

// The sampling of the indexing coordinator.
FrameSampler::Options samplingOptions();

// Whether an export is rendering (the export slot is taken): indexing then
// waits. Any thread.
bool exportActive();

}  // namespace tremvalo::SearchIndexConfig
