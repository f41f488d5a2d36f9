#pragma once
// Calls back when the session's library changes and when a video's or
// image's length changes after it was added (imports add an item first and
// learn its length later). The connections live as long as `owner`.
#include <functional>

class QObject;

namespace tremvalo {

class EditorViewModel;

void watchLibrary(QObject& owner, EditorViewModel& session, std::function<void()> changed);

}  // namespace tremvalo
