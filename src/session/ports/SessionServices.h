#pragma once
// The services the editing session owns or calls, seen from the session:
// only what the session itself uses of each. Every default does nothing,
// so a session is complete without them; the real services derive from
// these and plug in through SessionServices. Each has its header beside
// this one.
//
// What the program's sessions get today (installShell sets the document
// environment), and the work that replaces each do-nothing default:
//   VideoEngine             no-op until the preview engine (issue 14)
//   MediaVisualCache        no-op until the timeline canvas's waveform and
//                           thumbnail caches (issue 15); the speech-mask
//                           count with speech analysis (issue 28)
//   SearchIndexCoordinator  no-op until visual search (issue 37)
//   AgentService            real: agent::AgentService (services/agent/AgentService.h),
//                           installed by installShell
//   TourController          no-op until the tour (issue 25)
//   GenerationService       real: services/generation/GenerationJobs.h (the job
//                           step fails: no job backend exists)
//   BatchController         real: services/batch/BatchJobController.h, by installShell
//   ReelsController         real: services/reels/ReelsPipelineController.h, by
//                           installShell
//   SystemBeep              real: ApplicationBeep (views/app/ApplicationBeep.h)
// None of these decides what a save writes: the package's stored parts
// belong to the document's own neighbours (session/document/ProjectNeighbours.h).
#include <memory>

#include "session/ports/AccountState.h"
#include "session/ports/AgentService.h"
#include "session/ports/BatchController.h"
#include "session/ports/GenerationService.h"
#include "session/ports/MediaVisualCache.h"
#include "session/ports/ReelsController.h"
#include "session/ports/SearchIndexCoordinator.h"
#include "session/ports/SystemBeep.h"
#include "session/ports/TourController.h"
#include "session/ports/VideoEngine.h"

namespace tremvalo {

class ExternalMediaRecord;
class ProjectRegistry;
class UserDefaults;

// What a session is made with. Any service left empty gets the default
// above, created in the session's own order.
struct SessionServices {
  std::unique_ptr<TourController> tour;
  std::unique_ptr<MediaVisualCache> mediaVisualCache;
  std::unique_ptr<SearchIndexCoordinator> searchIndex;
  std::unique_ptr<GenerationService> generationService;
  std::unique_ptr<AgentService> agentService;
  std::unique_ptr<BatchController> batch;
  std::unique_ptr<ReelsController> reelsController;
  std::shared_ptr<SystemBeep> beep;
  std::shared_ptr<AccountState> account;
  // Not owned; the process-wide ones when null.
  UserDefaults* defaults = nullptr;
  ProjectRegistry* registry = nullptr;
  ExternalMediaRecord* externalMedia = nullptr;
};

}  // namespace tremvalo
