// A new session's state, the observation rule, the side effects of
// writes, the persisted panel flags and the project's identity.
#include <QTemporaryDir>

#include "SessionFixture.h"
#include "engine/project/ProjectRegistry.h"

namespace tremvalo::testing {
namespace {

// A session built by the fixture with nothing loaded must already be usable: one timeline exists,
// it is active and it has a tab.
TEST_F(SessionTest, NewSessionHoldsOneUnconfiguredTimelineAndDefaults) {
  // A hard assertion, because the next line takes a reference to element 0 and an empty list would
  // make that read invalid.
  ASSERT_EQ(vm->timelines().size(), 1u);
  const Timeline& t = vm->timelines()[0];
  EXPECT_EQ(t.name, "Timeline 1");
  EXPECT_EQ(t.fps, 30);
  EXPECT_EQ(t.width, 1920);
  EXPECT_EQ(t.height, 1080);
  // The 30 fps and 1920x1080 above are placeholders until the settings are configured, and this
  // flag tells the two states apart.
  EXPECT_FALSE(t.settingsConfigured);
  EXPECT_TRUE(t.tracks.empty());
  EXPECT_FALSE(t.folderId);
  EXPECT_TRUE(uuid::isValid(t.id));
  EXPECT_EQ(vm->activeTimelineId(), t.id);
  EXPECT_EQ(vm->openTimelineIds(), std::vector<std::string>{t.id});
  EXPECT_EQ(vm->mediaManifest(), MediaManifest{});
  EXPECT_EQ(vm->mediaManifest().version, 2);
  EXPECT_EQ(vm->generationLog().version, 1);
  EXPECT_TRUE(vm->generationLog().entries.empty());
  EXPECT_EQ(vm->zoomScale(), 4.0);
  EXPECT_EQ(vm->canvasZoom(), 1.0);
  EXPECT_FALSE(vm->loudnessNormalizationEnabled());
  EXPECT_EQ(vm->outputLoudnessTargetLUFS(), -14.0);
  EXPECT_EQ(vm->activePreviewTabId(), "__timeline__");
  EXPECT_EQ(vm->previewTabHistory(), std::vector<std::string>{"__timeline__"});
  EXPECT_EQ(vm->mediaPanelColumnCount(), 1);
  EXPECT_EQ(vm->toolMode(), ToolMode::pointer);
  EXPECT_EQ(vm->cropAspectLock(), CropAspectLock::free);
  EXPECT_EQ(agent->editor, vm.get());
}

TEST_F(SessionTest, PanelPreferencesReadTheirDefaultsAndStoredBools) {
  // The store function writes the preferences, and the remaining fields are what a session made
  // afterwards must report.
  struct Case {
    const char* name;
    std::function<void(UserDefaults&)> store;
    bool agent, media, inspector, keyframes, deadAir, beats, speakers;
    LayoutPreset layout;
  };
  // Keyframes is the one flag here that defaults to false, so the second row stores true for it
  // and false for two of the others. Each stored value thus differs from its default and can't
  // pass by accident.
  const std::vector<Case> cases = {
      {"empty", [](UserDefaults&) {}, true, true, true, false, true, true, true, LayoutPreset::default_},
      {"stored values",
       [](UserDefaults& d) {
         d.setBool("agentPanelVisible", false);
         d.setBool("keyframesPanelVisible", true);
         d.setBool("markBeats", false);
         d.setString("layoutPreset", "vertical");
       },
       false, true, true, true, true, false, true, LayoutPreset::vertical},
      {"wrong kinds read as the defaults",
       [](UserDefaults& d) {
         // The text "false" is not converted to a bool, so the agent panel stays visible. "Media"
         // is no layout word either, since the words are lower case, and the layout falls back to
         // its default.
         d.setString("agentPanelVisible", "false");
         d.setString("keyframesPanelVisible", "true");
         d.setString("layoutPreset", "Media");
       },
       true, true, true, false, true, true, true, LayoutPreset::default_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one store, so the keys must be cleared first. Without this, markBeats = false
    // from the second row would leak into the third, which expects true. A row that writes a
    // further key needs that key added here.
    for (const char* key : {"agentPanelVisible", "keyframesPanelVisible", "markBeats", "layoutPreset"})
      defaults.removeObject(key);
    c.store(defaults);
    // The session is made after the values are stored, so that it finds them when it reads its
    // preferences.
    makeSession();
    EXPECT_EQ(vm->agentPanelVisible(), c.agent);
    EXPECT_EQ(vm->mediaPanelVisible(), c.media);
    EXPECT_EQ(vm->inspectorPanelVisible(), c.inspector);
    EXPECT_EQ(vm->keyframesPanelVisible(), c.keyframes);
    EXPECT_EQ(vm->markDeadAir(), c.deadAir);
    EXPECT_EQ(vm->markBeats(), c.beats);
    EXPECT_EQ(vm->markSpeakers(), c.speakers);
    EXPECT_EQ(vm->layoutPreset(), c.layout);
  }
}

TEST_F(SessionTest, PersistedFlagsWriteTheirKeyOnEveryAssignmentButNotifyOnlyOnChange) {
  QSignalSpy spy(vm.get(), &EditorViewModel::agentPanelVisibleChanged);
  vm->setAgentPanelVisible(true);  // already true
  EXPECT_EQ(spy.count(), 0);
  // The write reached the store although the value was the same and no signal was sent.
  EXPECT_EQ(defaults.objectForKey("agentPanelVisible"), QVariant(true));
  vm->setAgentPanelVisible(false);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(defaults.objectForKey("agentPanelVisible"), QVariant(false));

  vm->setLayoutPreset(LayoutPreset::media);
  EXPECT_EQ(defaults.stringForKey("layoutPreset"), QString("media"));

  // The mark switches redraw or resync on every write.
  vm->setMarkDeadAir(true);
  vm->setMarkBeats(false);
  // Two writes give two redraws, although dead air marking was already true by default and only
  // the beats flag changed.
  EXPECT_EQ(visualCache->redraws, 2);
  // Earlier steps may have synced the tints already, so only the difference is checked. Speaker
  // marking is true by default, which makes the next write an unchanged one that still syncs.
  const int syncs = visualCache->tintSyncs;
  vm->setMarkSpeakers(true);
  EXPECT_EQ(visualCache->tintSyncs, syncs + 1);
}

TEST_F(SessionTest, TimelinesWritesAlwaysBumpTheRevisionButNotifyOnlyOnChange) {
  QSignalSpy timelinesSpy(vm.get(), &EditorViewModel::timelinesChanged);
  const int64_t revision = vm->timelineRenderRevision();
  // Writing the same list back leaves the content equal, so observers hear nothing, yet the
  // revision still rises by one.
  vm->setTimelines(vm->timelines());
  EXPECT_EQ(timelinesSpy.count(), 0);
  EXPECT_EQ(vm->timelineRenderRevision(), revision + 1);

  // The edit inside the callback counts as a single write: one signal and one more revision,
  // however much the callback changes.
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks.push_back(track(ClipType::video)); });
  EXPECT_EQ(timelinesSpy.count(), 1);
  EXPECT_EQ(vm->timelineRenderRevision(), revision + 2);
}

TEST_F(SessionTest, WritesRunTheirSideEffects) {
  // Canvas zoom at or below 1 zeroes the pan.
  vm->setCanvasOffset(QSizeF(10, 5));
  // 1.5 lies above the limit, so the pan of (10, 5) survives. The later write of exactly 1.0 tests
  // the limit itself.
  vm->setCanvasZoom(1.5);
  EXPECT_EQ(vm->canvasOffset(), QSizeF(10, 5));
  vm->setCanvasZoom(1.0);
  EXPECT_EQ(vm->canvasOffset(), QSizeF(0, 0));

  // Leaving blur editing drops the selected region; entering keeps it.
  vm->setSelectedBlurRegionId(std::string("r1"));
  vm->setBlurEditingActive(true);
  EXPECT_EQ(vm->selectedBlurRegionId(), std::optional<std::string>("r1"));
  vm->setBlurEditingActive(false);
  EXPECT_FALSE(vm->selectedBlurRegionId());

  // Opening the generation panel twice asks for the media tab once.
  vm->setShowGenerationPanel(true);
  // The panel is already shown, so this write is no opening and the tick stays at 1.
  vm->setShowGenerationPanel(true);
  EXPECT_EQ(vm->mediaPanelShowMediaTabTick(), 1);

  // The playheads are mirrored even when they do not change.
  vm->playheadState().setTimelineFrame(7);
  // The mirror was moved to 7 by hand while the session's own frame stayed at 0. Writing 0 changes
  // nothing in the session but must still bring the mirror back.
  vm->setCurrentFrame(0);
  EXPECT_EQ(vm->playheadState().timelineFrame(), 0);
  vm->setSourcePlayheadFrame(12);
  EXPECT_EQ(vm->playheadState().sourceFrame(), 12);

  // The speech analysis count follows the visual cache.
  QSignalSpy countSpy(vm.get(), &EditorViewModel::speechAnalyzingCountChanged);
  visualCache->speechCount(3);
  // Repeating the count of 3 raises no second signal.
  visualCache->speechCount(3);
  EXPECT_EQ(vm->speechAnalyzingCount(), 3);
  EXPECT_EQ(countSpy.count(), 1);
}

TEST_F(SessionTest, MediaAssetsAnnounceEveryAssignmentAndIndexTheFirstOfAnId) {
  auto first = asset({.id = "a"});
  // It shares the id "a" with the asset above but is a separate object, which lets the lookup
  // below show which of the two was indexed.
  auto twin = asset({.id = "a"});
  auto other = asset({.id = "b", .type = ClipType::audio});
  QSignalSpy assetsSpy(vm.get(), &EditorViewModel::mediaAssetsChanged);
  QSignalSpy byIdSpy(vm.get(), &EditorViewModel::mediaAssetsByIdChanged);
  vm->setMediaAssets({first, twin, other});
  // Assigning the current list again still counts as an assignment, so both signals reach two.
  vm->setMediaAssets(vm->mediaAssets());
  EXPECT_EQ(assetsSpy.count(), 2);
  EXPECT_EQ(byIdSpy.count(), 2);
  EXPECT_EQ(vm->mediaAssetsById().size(), 2u);
  // Pointers are compared, so the twin would fail here despite its equal id.
  EXPECT_EQ(vm->mediaAssetsById().at("a"), first);
  // The search index reads the current library.
  EXPECT_EQ(searchIndex->provider().size(), 3u);
}

TEST_F(SessionTest, ProjectIdFollowsTheRegistryEntryOfTheLocation) {
  QTemporaryDir registryDir;
  ProjectRegistry registry(registryDir.filePath("project-registry.json").toStdString());
  // The registry loads in the background. Waiting with qWaitFor keeps the event loop running
  // meanwhile, and the assertion stops the test if loading takes longer than five seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !registry.isLoading(); }, 5000));
  const QString package = registryDir.filePath("Film.tremvalo");
  // The registry receives the fully encoded URL as a string, while the session is given a QUrl for
  // the same path. The lookup works only if both lead to the same entry.
  const std::string url = QUrl::fromLocalFile(package).toString(QUrl::FullyEncoded).toStdString();
  registry.registerProject(url);
  const auto id = registry.id(url);
  ASSERT_TRUE(id);

  // The fixture's session is not used here, because this one needs a real registry among its
  // services.
  SessionServices services;
  services.defaults = &defaults;
  services.registry = &registry;
  // The services hold plain pointers to the defaults and the registry, so both must outlive the
  // session. Declaring the registry earlier ensures that it is destroyed later.
  EditorViewModel session(std::move(services));
  QSignalSpy idSpy(&session, &EditorViewModel::projectIdChanged);
  session.setProjectURL(QUrl::fromLocalFile(package));
  EXPECT_EQ(session.projectId(), id);
  session.setProjectURL(QUrl::fromLocalFile(package));  // the same place: no new lookup
  // The count is still one from the first assignment.
  EXPECT_EQ(idSpy.count(), 1);
  session.setProjectURL(QUrl::fromLocalFile(registryDir.filePath("Unknown.tremvalo")));
  EXPECT_FALSE(session.projectId());
  // The id is resolved again first, so that clearing the location has something to reset. The
  // session had no id after the unknown package.
  session.setProjectURL(QUrl::fromLocalFile(package));
  session.setProjectURL(std::nullopt);
  EXPECT_FALSE(session.projectId());
}

TEST_F(SessionTest, TelemetrySnapshotSummarisesTheActiveTimelineAndLibrary) {
  // The total of 90 frames is the end of the last clip, 30 + 60, and not the sum of the lengths,
  // which would be 100 with the audio clip.
  load(*vm, {timelineNamed("T1", "One",
                           {track(ClipType::video, {clip("a", 0, 30), clip("b", 30, 60)}),
                            track(ClipType::audio, {clip("c", 0, 10)})})});
  vm->setMediaAssets({asset({.id = "v1"}), asset({.id = "v2"}), asset({.id = "s", .type = ClipType::audio})});
  // An offline asset is counted separately but stays in the library totals, so "media" remains 3.
  vm->setOfflineMediaRefs({"v1"});
  agent->sessions = 2;
  const Json j = vm->telemetrySnapshot();
  // No project location was set, so the id is reported as the word "unknown" instead of being left
  // out.
  const Json expected = {{"projectId", "unknown"},
                         {"tracks", 2},
                         {"clips", 3},
                         {"totalFrames", 90},
                         {"fps", 30},
                         {"media", 3},
                         {"mediaByType", {{"video", 2}, {"audio", 1}}},
                         {"offlineMedia", 1},
                         {"unprocessableMedia", 0},
                         {"generationLogEntries", 0},
                         {"agentSessions", 2}};
  EXPECT_EQ(j, expected);
}

TEST(FocusedPanelTest, RawValuesAreTheCaseWords) {
  using P = EditorViewModel::FocusedPanel;
  // Each value must survive the trip to its word and back, which fails if two panels share a word
  // or one is missing from the parser.
  for (P p : {P::media, P::preview, P::inspector, P::timeline, P::agent})
    EXPECT_EQ(focusedPanelFromString(toString(p)), p);
  EXPECT_EQ(toString(P::inspector), "inspector");
  // Parsing is case-sensitive, and an unknown word gives no value instead of a default panel.
  EXPECT_FALSE(focusedPanelFromString("Media"));
}

}  // namespace
}  // namespace tremvalo::testing
