#pragma once
// The process-wide export slot: one media or package export at a time.
// Kept below every tier that asks about it (visual-search indexing holds
// back while it is taken; the agent and the shell look before exporting or
// quitting). Set and taken on the main thread; exportActive() may be read
// from any thread.
#include <qcoro/qcorotask.h>

namespace tremvalo::ExportCoordinator {

bool exportActive();
void setExportActive(bool active);
// Waits (looking every 0.05 s) until the slot is free, then takes it.
QCoro::Task<> acquire();
void release();

}  // namespace tremvalo::ExportCoordinator
