#pragma once
// Shortcut texts as this desktop writes them: "Ctrl+Shift+Z", never the
// Mac's symbols. Menus, tooltips and help all take their texts from here,
// so a shortcut reads the same wherever it is shown.
#include <QKeySequence>
#include <QString>

namespace tremvalo {

// "Ctrl+Shift+Z"; empty for an empty sequence.
QString shortcutText(const QKeySequence& keys);
// "Undo (Ctrl+Z)"; the title alone for an empty sequence.
QString titleWithShortcut(const QString& title, const QKeySequence& keys);

}  // namespace tremvalo
