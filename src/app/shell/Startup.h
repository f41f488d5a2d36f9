#pragma once
// The program's entry point, in the fixed start-up order: the crash log
// and the launch line, the application object (Qt needs it before the
// services below), a hand-over to an instance already running, crash
// reporting, analytics with "app opened", the shipped fonts, the account,
// the generation model catalogue, the skills, the tooltip delay, the
// delegate, the menus with the updater, then the event loop; the delegate
// carries on once the loop runs (Home first, always).
#include <functional>
#include <memory>

namespace tremvalo {

class EditorViewModel;
class HomePresenter;
class TourController;
class VideoProject;

// The windows the shell shows, which live in libraries above it.
struct ShellParts {
  std::function<HomePresenter&()> home;                  // made on first use
  std::function<void(VideoProject&)> buildProjectWindow;  // the editor window
  std::function<std::unique_ptr<TourController>()> makeTour;  // each session's tour
  std::function<void(EditorViewModel&)> startTour;           // "Навчання" and the open option
};

// The wiring the start-up installs, on its own: the project documents'
// environment, the Home window and the default prompts of AppState.
void installShell(const ShellParts& parts);

// Tells (log and alert) of recovery copies that earlier runs wrote of
// edits they could not save, once.
void announceRecoveredCopies();

int runApplication(int argc, char** argv, const ShellParts& parts);

}  // namespace tremvalo
