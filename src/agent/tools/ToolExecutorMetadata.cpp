/*
 * Switches the project's loudness normalisation off or sets its target, and answers in Ukrainian.
 * An off request takes precedence over a target. Requests that match the current state return
 * early, while real changes store the settings first and then call applyOutputLoudness.
 */
#include <charconv>
#include <cmath>

#include "agent/tools/PublishingTools.h"
#include "agent/tools/ToolArgs.h"
#include "editor/viewmodel/EditorViewModel.h"
#include "platform/base/Checked.h"

namespace tremvalo::publishing_tools {
namespace {

// The error text for a missing target quotes both limits, so it has to change with them.
constexpr double kMinLUFS = -20;
constexpr double kMaxLUFS = -9;
constexpr double kReferenceLUFS = -14;

// A number, or a text that is a plain ASCII number as a whole.
std::optional<double> number(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "-14.5" passes, while "-14 LUFS", " -14" and "+3" are
  // refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

ToolResult setOutputLoudness(EditorViewModel& editor, const Json& args) {
  if (argBool(args, "off").value_or(false)) {
    if (!editor.loudnessNormalizationEnabled())
      return ToolResult::text("Нормалізація гучності вже вимкнена — нічого не змінюю.");
    editor.setLoudnessNormalizationEnabled(false);
    editor.applyOutputLoudness();
    return ToolResult::text("Нормалізацію гучності вимкнено — прев'ю й експорт на сирому рівні таймлайна.");
  }
  const auto wanted = number(args, "targetLUFS");
  if (!wanted) return ToolResult::error("set_output_loudness: передай off:true або targetLUFS (−20…−9).");
  // Text such as "nan" parses as a number and would slip through min and max, so it is mapped to
  // the lower limit. A target of -5 becomes -9.
  const double target = std::isnan(*wanted) ? kMinLUFS : std::min(std::max(*wanted, kMinLUFS), kMaxLUFS);
  // Only the message is rounded: -13.6 is shown as -14 but stored as -13.6.
  const std::string shown = std::to_string(checked::roundClamped<int64_t>(target));
  if (editor.loudnessNormalizationEnabled() && std::abs(editor.outputLoudnessTargetLUFS() - target) < 0.05)
    return ToolResult::text("Ціль гучності вже " + shown +
                            " LUFS — повторно не застосовую: нормалізація вимірює мікс щоразу і не накладається "
                            "шарами.");
  editor.setLoudnessNormalizationEnabled(true);
  editor.setOutputLoudnessTargetLUFS(target);
  editor.applyOutputLoudness();
  return ToolResult::text("Ціль гучності виходу: " + shown + " LUFS" +
                          (std::abs(target - kReferenceLUFS) < 0.5 ? " (еталон YouTube)" : "") +
                          ". Діє на прев'ю й експорт однаково.");
}

}  // namespace tremvalo::publishing_tools
