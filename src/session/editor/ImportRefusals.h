#pragma once
// The media panel's toasts for files the import turns away, each named
// with its extension.
#include <string>

#include "engine/editor/SessionTypes.h"

namespace tremvalo {

inline MediaPanelToast unsupportedFileToast(const std::string& fileName) {
  return MediaPanelToast::warning("Не вдалося імпортувати «" + fileName + "» — непідтримуваний тип файлу.");
}

inline MediaPanelToast notLottieToast(const std::string& fileName) {
  return MediaPanelToast::warning("Не вдалося імпортувати «" + fileName + "» — це не анімація Lottie.");
}

}  // namespace tremvalo
