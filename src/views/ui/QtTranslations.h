#pragma once
// Qt's own texts (standard buttons, file and colour dialogs, network error
// strings) in the interface's language. The interface is Ukrainian whatever
// the desktop's locale, so Qt's Ukrainian catalogues are installed always.
// Call once, on the main thread, after the application object exists.

namespace tremvalo::qt_translations {

// Installs qtbase_uk (and qtmultimedia_uk when present) from Qt's
// translations folder. Returns false when Qt's catalogue is not installed;
// the program then keeps Qt's English texts.
bool install();

}  // namespace tremvalo::qt_translations
