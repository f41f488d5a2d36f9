/*
 * Forwards the session's beep request to Qt's application-wide bell.
 */
#include "views/app/ApplicationBeep.h"

#include <QApplication>

namespace tremvalo {

void ApplicationBeep::beep() { QApplication::beep(); }

}  // namespace tremvalo
