#include "engine/audio/ProcessedAudioProvenance.h"

#include <cstdint>
extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/FfmpegSupport.h"
#include "core/platform/media/MediaPath.h"
#include "core/platform/cache/DiskCache.h"
#include "core/utilities/BundledModels.h"

namespace tremvalo {
namespace ProcessedAudioProvenance {
namespace {

bool anyPrefix(const std::vector<std::string>& chain, std::initializer_list<const char*> prefixes) {
  return std::any_of(chain.begin(), chain.end(), [&](const std::string& part) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return part.rfind(p, 0) == 0; });
  });
}

}  // namespace

MetadataItem metadataItem(const std::vector<std::string>& chain) {
  std::string value;
  for (size_t i = 0; i < chain.size(); ++i) value += (i ? "+" : "") + chain[i];
  return MetadataItem{kKey, value, "mdta", "und"};
}

std::vector<std::string> parts(const std::string& text) {
  std::vector<std::string> out;
  std::string piece;
  for (char ch : text + "+") {
    if (ch == '+') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> metadataChain(const std::string& path) {
  auto mp = MediaPath::check(path);
  if (!mp) return std::nullopt;
  auto ic = ffio::openInput(*mp);
  if (!ic) return std::nullopt;
  const std::string identifier = std::string("mdta/") + kKey;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get((*ic)->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (e->key != identifier && std::string(e->key) != kKey) continue;
    std::vector<std::string> p = parts(e->value ? e->value : "");
    if (!p.empty()) return p;
  }
  return std::nullopt;
}

bool containsDenoise(const std::vector<std::string>& c) { return anyPrefix(c, {"denoise", "deepclean"}); }
bool containsRadio(const std::vector<std::string>& c) { return anyPrefix(c, {"radio"}); }
bool containsDynamics(const std::vector<std::string>& c) { return anyPrefix(c, {"dynamics", "deepclean", "leveled"}); }

}  // namespace ProcessedAudioProvenance

namespace {

std::optional<std::map<std::string, ProcessedAudioLedger::Entry>> decode(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("entries") || !j["entries"].is_object()) return std::nullopt;
  std::map<std::string, ProcessedAudioLedger::Entry> out;
  for (auto it = j["entries"].begin(); it != j["entries"].end(); ++it) {
    const Json& e = it.value();
    if (!e.is_object() || !e.contains("chain") || !e["chain"].is_array() || !e.contains("name") || !e["name"].is_string() ||
        !e.contains("date") || !e["date"].is_number())
      return std::nullopt;
    ProcessedAudioLedger::Entry entry;
    for (const Json& p : e["chain"]) {
      if (!p.is_string()) return std::nullopt;
      entry.chain.push_back(p.get<std::string>());
    }
    entry.name = e["name"].get<std::string>();
    entry.date = e["date"].get<double>();
    out.emplace(it.key(), std::move(entry));
  }
  return out;
}

}  // namespace

ProcessedAudioLedger::ProcessedAudioLedger(std::optional<std::string> fileURL) {
  if (fileURL) {
    fileURL_ = *fileURL;
  } else {
    const std::filesystem::path folder = BundledModels::rootDirectory().parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    fileURL_ = (folder / "ProcessedAudioLedger.json").string();
  }
  if (auto text = files::readAll(fileURL_, int64_t(16) << 20))
    if (auto decoded = decode(*text)) entries_ = std::move(*decoded);
}

ProcessedAudioLedger& ProcessedAudioLedger::shared() {
  static auto* ledger = new ProcessedAudioLedger();
  return *ledger;
}

void ProcessedAudioLedger::record(const std::string& path, const std::vector<std::string>& chain) {
  if (chain.empty()) return;
  const std::string tag = DiskCache::sizeMtimeTag(path);
  if (tag == "0_0") return;
  entries_[tag] = Entry{chain, std::filesystem::path(path).filename().string(), refdate::now()};
  while (entries_.size() > kMaxEntries) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.date < b.second.date; });
    entries_.erase(oldest);
  }
  Json entries = Json::object();
  for (const auto& [key, e] : entries_) entries[key] = Json{{"chain", e.chain}, {"name", e.name}, {"date", e.date}};
  auto text = json::write(Json{{"entries", entries}});
  if (text) (void)files::writeAtomically(fileURL_, *text);
}

std::vector<std::string> ProcessedAudioLedger::chain(const std::string& path) const {
  return chainOfTag(DiskCache::sizeMtimeTag(path));
}

std::vector<std::string> ProcessedAudioLedger::chainOfTag(const std::string& tag) const {
  auto it = entries_.find(tag);
  return it == entries_.end() ? std::vector<std::string>{} : it->second.chain;
}

}  // namespace tremvalo
