#include "views/ui/ShortcutText.h"

namespace tremvalo {

QString shortcutText(const QKeySequence& keys) {
  // The portable form spells the modifiers Ctrl, Shift, Alt and Meta on
  // every platform, which is what this desktop's menus show.
  return keys.toString(QKeySequence::PortableText);
}

QString titleWithShortcut(const QString& title, const QKeySequence& keys) {
  if (keys.isEmpty()) return title;
  return title + QStringLiteral(" (") + shortcutText(keys) + QLatin1Char(')');
}

}  // namespace tremvalo
