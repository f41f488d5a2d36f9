// The canvas's context menus, built afresh for every secondary click from
// what lies under the pointer: a fade handle's interpolation, a volume
// keyframe's, the clip menu (with the AI-edit, beat and multicam items),
// the empty-lane menu and the marked range's items. Every item carries its
// data in QAction::data (a string, a list of clip ids or a map) and its
// action does nothing when the data has another form.
#include <QContextMenuEvent>
#include <QMenu>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/MediaReads.h"
#include "engine/beats/BeatDetector.h"
#include "engine/generation/ModelCatalog.h"
#include "services/preview/MediaVisualCacheService.h"
#include "views/timeline/TimelineView.h"

namespace tremvalo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& v) { return v.toStdString(); }

bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool isMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }
// Frames are stored as qlonglong, but a plain int is accepted too. Other types, such as a double
// or a numeric string, are refused rather than converted.
bool isInt(const QVariant& v) {
  return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
}
bool isStringList(const QVariant& v) { return v.typeId() == QMetaType::QStringList; }

// A missing key and a value of the wrong type both give nullopt, so an action needs one check per
// field before it touches the session.
std::optional<std::string> stringAt(const QVariantMap& m, const char* key) {
  auto it = m.find(QLatin1String(key));
  if (it == m.end() || !isString(*it)) return std::nullopt;
  return s(it->toString());
}
std::optional<int64_t> intAt(const QVariantMap& m, const char* key) {
  auto it = m.find(QLatin1String(key));
  if (it == m.end() || !isInt(*it)) return std::nullopt;
  return it->toLongLong();
}

QString layoutTitle(VideoLayout l) {
  switch (l) {
    case VideoLayout::full: return QStringLiteral("Full Frame");
    case VideoLayout::sideBySide: return QStringLiteral("Side by Side");
    case VideoLayout::topBottom: return QStringLiteral("Top / Bottom");
    case VideoLayout::pipBottomRight: return QStringLiteral("PiP Bottom Right");
    case VideoLayout::pipBottomLeft: return QStringLiteral("PiP Bottom Left");
    case VideoLayout::pipTopRight: return QStringLiteral("PiP Top Right");
    case VideoLayout::pipTopLeft: return QStringLiteral("PiP Top Left");
    case VideoLayout::grid2x2: return QString::fromUtf8("Grid 2\u00D72");
    case VideoLayout::mainSidebar: return QStringLiteral("Main + Sidebar");
    case VideoLayout::threeUp: return QStringLiteral("Three-Up");
  }
  return {};
}

}  // namespace

// Makes one item whose click hands its own data back to a member function of the view. The data is
// read from the item when it is triggered, so the payload must hold all the action needs from the
// moment the menu was built. The menu owns the item; it is returned so that callers can disable it
// or make it checkable. With a null action the item is shown but does nothing.
QAction* TimelineView::addItem(QMenu& menu, const QString& title, void (TimelineView::*action)(const QVariant&),
                               QVariant payload) {
  QAction* item = menu.addAction(title);
  item->setData(std::move(payload));
  if (action) {
    QPointer<TimelineView> self(this);
    connect(item, &QAction::triggered, this, [self, item, action] {
      if (self) (self.data()->*action)(item->data());
    });
  }
  return item;
}

// Walks the tracks instead of the selection, so the ids come out track by track and in clip order
// within a track. Selected ids that are not on the active timeline drop out.
std::vector<std::string> TimelineView::selectedClipIdsInTimelineOrder() const {
  std::vector<std::string> out;
  const auto& selected = editor_.selectedClipIds();
  for (const Track& t : editor_.activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (selected.count(c.id)) out.push_back(c.id);
  return out;
}

// The position goes from widget to viewport to content coordinates, because the hit tests work in
// content space. menuFor may return null, and then nothing pops up. exec blocks until the menu
// closes, so the unique_ptr keeps the menu and its items alive while an action runs.
void TimelineView::contextMenuEvent(QContextMenuEvent* e) {
  auto menu = menuFor(contentPoint(viewport()->mapFrom(this, QPointF(e->pos()))));
  if (menu) menu->exec(e->globalPos());
}

// Tries the targets from the most specific to the least: fade handle, volume keyframe, dead air,
// then the clip itself. The first three return their own small menu early, leaving the selection
// as it was and offering no range items. Only the clip menu may change the selection. Without a
// clip under the pointer, emptyAreaMenu decides, and its result can be null.
std::unique_ptr<QMenu> TimelineView::menuFor(QPointF p) {
  const TimelineGeometry g = geometry();
  const Timeline& t = editor_.activeTimeline();
  const int64_t trackIndex = g.trackAt(p.y());
  // At 4 pixels per frame, x = 250 gives 62.5 and so frame 62. A zero scale or a quotient that is
  // not finite gives 0, and negative positions are raised to 0. The clamp to 1e15 keeps the cast
  // within int64_t, since converting a larger double would be undefined.
  const int64_t frame = std::max<int64_t>(
      0, g.pixelsPerFrame > 0 && std::isfinite(p.x() / g.pixelsPerFrame)
             ? static_cast<int64_t>(std::trunc(std::clamp(p.x() / g.pixelsPerFrame, -1e15, 1e15)))
             : 0);
  bool rangeHit = false;
  // The range may have been dragged backwards, so its ends are ordered first. It is half-open: for
  // 100 to 40, frames 40 to 99 hit and 100 does not. A range of zero length is never hit.
  if (const auto& r = editor_.selectedTimelineRange()) {
    const int64_t lo = std::min(r->startFrame, r->endFrame), hi = std::max(r->startFrame, r->endFrame);
    rangeHit = lo < hi && lo <= frame && frame < hi;
  }
  const auto hit = input_->hitTestClip(p, trackIndex, g);
  if (!hit) return emptyAreaMenu(trackIndex, frame, rangeHit);

  // Copied rather than referenced, so the payloads and conditions below rest on one snapshot even
  // though the selection may be changed in between.
  const Clip clip = t.tracks[static_cast<size_t>(hit->trackIndex)].clips[static_cast<size_t>(hit->clipIndex)];
  const QRectF rect = g.clipRect(clip, hit->trackIndex);
  if (auto edge = input_->fadeKneeHit(p, clip, rect)) {
    auto menu = std::make_unique<QMenu>(this);
    const Interpolation current = *edge == FadeEdge::left ? clip.fadeInInterpolation : clip.fadeOutInterpolation;
    for (auto [title, interp] : {std::pair{"Linear", Interpolation::linear}, std::pair{"Smooth", Interpolation::smooth}}) {
      QAction* item = addItem(*menu, QString::fromUtf8(title), &TimelineView::performSetFadeInterpolation,
                              QVariantMap{{"clipId", q(clip.id)},
                                          {"edgeIsLeft", *edge == FadeEdge::left},
                                          {"interp", q(std::string(toString(interp)))}});
      item->setCheckable(true);
      item->setChecked(current == interp);
    }
    return menu;
  }
  if (clip.mediaType == ClipType::audio) {
    if (auto kf = input_->audioVolumeKfHit(p, clip, rect)) {
      auto menu = std::make_unique<QMenu>(this);
      // When the session reports no interpolation for this keyframe, Smooth gets the check mark.
      const Interpolation current =
          editor_.interpolation(clip.id, AnimatableProperty::volume, *kf).value_or(Interpolation::smooth);
      for (auto [title, interp] : {std::pair{"Linear", Interpolation::linear}, std::pair{"Smooth", Interpolation::smooth},
                                   std::pair{"Hold", Interpolation::hold}}) {
        QAction* item = addItem(*menu, QString::fromUtf8(title), &TimelineView::performSetVolumeKfInterpolation,
                                QVariantMap{{"clipId", q(clip.id)},
                                            {"frame", static_cast<qlonglong>(*kf)},
                                            {"interp", q(std::string(toString(interp)))}});
        item->setCheckable(true);
        item->setChecked(current == interp);
      }
      menu->addSeparator();
      addItem(*menu, QString::fromUtf8("Видалити ключовий кадр"), &TimelineView::performDeleteVolumeKf,
              QVariantMap{{"clipId", q(clip.id)}, {"frame", static_cast<qlonglong>(*kf)}});
      return menu;
    }
    // Dead air is offered only while its marks are switched on and the clicked frame lies in such
    // a span of this clip. The clip menu is then not built at all, so its items are reached by
    // clicking elsewhere on the clip.
    if (editor_.markDeadAir() && editor_.deadAirSpanRange(clip, frame)) {
      auto menu = std::make_unique<QMenu>(this);
      addItem(*menu, QStringLiteral("Remove Dead Air"), &TimelineView::performRemoveDeadAir,
              QVariantMap{{"clipId", q(clip.id)}, {"frame", static_cast<qlonglong>(frame)}});
      return menu;
    }
  }

  // Clicking a clip outside the selection makes its link group the new selection. Clicking one
  // already selected keeps a larger selection, so that copy, link or nest can act on all of it.
  // This must come before the groups are built, as several items depend on the selection.
  if (!editor_.selectedClipIds().count(clip.id)) {
    editor_.setSelectedClipIds(editor_.expandToLinkGroup({clip.id}));
    setNeedsDisplay();
  }
  // True when nothing beyond the clicked clip and its linked partners is selected. Swap Media and
  // Decompose carry a single clip id, so they are left out when the selection is wider or only
  // part of the group.
  const bool linkGroupSelection = editor_.selectedClipIds() == editor_.expandToLinkGroup({clip.id});
  auto menu = std::make_unique<QMenu>(this);
  // The six builders capture locals by reference, which holds only because they all run before
  // this function returns. None may be kept for later, for instance in an item's action. Their
  // index is the order in the menu.
  std::vector<std::function<void(QMenu&)>> groups(6);
  groups[0] = [&](QMenu& m) {
    addItem(m, QStringLiteral("Select Forward on Track"), &TimelineView::performSelectForwardOnTrack, q(clip.id));
    addItem(m, QStringLiteral("Select Forward on All Tracks"), &TimelineView::performSelectForwardOnAllTracks,
            q(clip.id));
    addItem(m, QString::fromUtf8("Копіювати"), &TimelineView::performCopyClips, {});
    if (!editor_.clipClipboard().empty())
      addItem(m, QString::fromUtf8("Вставити"), &TimelineView::performPasteClips,
              QVariantMap{{"trackIndex", static_cast<qlonglong>(hit->trackIndex)},
                          {"frame", static_cast<qlonglong>(frame)}});
    if (editor_.canLinkSelected()) addItem(m, QStringLiteral("Link"), &TimelineView::performLink, {});
    if (editor_.canUnlinkSelected()) addItem(m, QStringLiteral("Unlink"), &TimelineView::performUnlink, {});
  };
  groups[1] = [&](QMenu& m) {
    // The ids are fixed here, when the menu opens, whereas Copy, Link and Unlink read the
    // selection again when they are clicked.
    QStringList ids;
    for (const std::string& id : selectedClipIdsInTimelineOrder()) ids << q(id);
    // Mentions need the agent's chat draft; without it the item waits.
    addItem(m, QStringLiteral("Add to Chat"), &TimelineView::performAddClipsToChat, ids)
        ->setEnabled(editor_.agentService().canAttachMentions());
    // The submenu comes back without a title, or as null when it would have no entries, so it is
    // named and added here.
    if (QMenu* ai = aiEditSubmenu(clip.id, m)) {
      ai->setTitle(QString::fromUtf8("AI-правка"));
      m.addMenu(ai);
    }
  };
  groups[2] = [&](QMenu& m) {
    addItem(m, QStringLiteral("Create Nested Timeline"), &TimelineView::performNestClips, {});
    if (clip.sourceClipType == ClipType::sequence) {
      // For a clip of a nested timeline, mediaRef holds that timeline's id, which
      // performOpenNestedTimeline passes on to activateTimeline.
      addItem(m, QStringLiteral("Open Timeline"), &TimelineView::performOpenNestedTimeline, q(clip.mediaRef));
      if (linkGroupSelection)
        addItem(m, QStringLiteral("Decompose Nested Timeline"), &TimelineView::performDecomposeNest, q(clip.id));
    }
  };
  groups[3] = [&](QMenu& m) {
    if (clip.sourceClipType != ClipType::sequence && clip.mediaType != ClipType::text && linkGroupSelection)
      addItem(m, QStringLiteral("Swap Media"), &TimelineView::performSwapMedia, q(clip.id));
    if (clip.mediaType == ClipType::video || clip.mediaType == ClipType::audio)
      addItem(m, QStringLiteral("Save as Media"), &TimelineView::performSaveAsMedia, q(clip.id));
  };
  groups[4] = [&](QMenu& m) {
    // The reference and its targets are stored in the payload, so a later change of selection does
    // not alter what gets synchronised. The mode travels as text and is parsed again in
    // performSynchronize.
    if (auto sync = editor_.syncSelection()) {
      auto* submenu = new QMenu(QStringLiteral("Synchronize"), &m);
      QStringList targets;
      for (const std::string& id : sync->targetClipIds) targets << q(id);
      for (auto [title, mode] : {std::pair{"Auto", "auto"}, std::pair{"Audio", "audio"}, std::pair{"Timecode", "timecode"}})
        addItem(*submenu, QString::fromUtf8(title), &TimelineView::performSynchronize,
                QVariantMap{{"referenceClipId", q(sync->referenceClipId)},
                            {"targetClipIds", targets},
                            {"mode", QString::fromUtf8(mode)}});
      m.addMenu(submenu);
    }
    // Everything below concerns a media asset's beats. A nested timeline has none, so its group
    // ends after the synchronise items.
    if (clip.sourceClipType == ClipType::sequence) return;
    MediaAssetRef asset;
    for (const MediaAssetRef& a : editor_.mediaAssets())
      if (a && a->id() == clip.mediaRef) {
        asset = a;
        break;
      }
    // Beats need sound: an audio asset qualifies, a video only when it has an audio track. A clip
    // whose asset is not in the library gets no beat items.
    if (!asset || !(asset->type() == ClipType::audio || (asset->type() == ClipType::video && asset->hasAudio())))
      return;
    // The cached analysis decides both the title and whether the Mark Beats toggle appears, as
    // there is nothing to mark before a first detection.
    const bool analysed = editor_.mediaVisualCache().beatAnalysis(clip.mediaRef) != nullptr;
    addItem(m, analysed ? QStringLiteral("Redetect Beats") : QStringLiteral("Detect Beats"),
            &TimelineView::performDetectBeats, q(clip.mediaRef));
    if (analysed) {
      QAction* mark = addItem(m, QStringLiteral("Mark Beats"), &TimelineView::toggleMarkBeats, {});
      mark->setCheckable(true);
      mark->setChecked(editor_.markBeats());
    }
  };
  groups[5] = [&](QMenu& m) {
    if (!clip.multicamGroupId) return;
    // A clip can carry a group id for which the session returns no group; it then gets no multicam
    // items.
    const MulticamSource* group = editor_.multicamGroup(*clip.multicamGroupId);
    if (!group) return;
    if (QMenu* sw = switchMemberMenu(*group, clip, m)) m.addMenu(sw);
    // Layouts arrange pictures, so audio clips are left out, and at least two angles are required.
    if (clip.mediaType != ClipType::audio && group->angles().size() >= 2) m.addMenu(layoutMenu(clip, m));
    addItem(m, QStringLiteral("Ungroup Multicam"), &TimelineView::performUngroupMulticam, q(group->id));
  };
  // Groups are separated; an empty group leaves no trace.
  for (auto& build : groups) {
    // The separator has to go in before the group's items, when it is not yet known whether there
    // will be any. With 4 entries it becomes the fifth; if the count is still 5 after the build,
    // the group was empty and the separator is taken out again. The first group to add something
    // gets none, because the menu is empty until then.
    QAction* separator = menu->actions().isEmpty() ? nullptr : menu->addSeparator();
    const qsizetype before = menu->actions().size();
    build(*menu);
    if (separator && menu->actions().size() == before) {
      // removeAction only detaches the action from the menu and does not destroy it, hence the
      // explicit delete.
      menu->removeAction(separator);
      delete separator;
    }
  }
  if (rangeHit) {
    menu->addSeparator();
    addTimelineRangeItems(*menu);
  }
  return menu;
}

// Pasting needs a filled clipboard and a click on an existing track; the range items need a click
// inside the marked range. When neither applies the result is null, which keeps contextMenuEvent
// from popping up an empty menu.
std::unique_ptr<QMenu> TimelineView::emptyAreaMenu(int64_t trackIndex, int64_t frame, bool clickedRange) {
  auto menu = std::make_unique<QMenu>(this);
  if (!editor_.clipClipboard().empty() && trackIndex >= 0 &&
      trackIndex < static_cast<int64_t>(editor_.activeTimeline().tracks.size()))
    addItem(*menu, QString::fromUtf8("Вставити"), &TimelineView::performPasteClips,
            QVariantMap{{"trackIndex", static_cast<qlonglong>(trackIndex)}, {"frame", static_cast<qlonglong>(frame)}});
  if (clickedRange) {
    if (!menu->actions().isEmpty()) menu->addSeparator();
    addTimelineRangeItems(*menu);
  }
  if (menu->actions().isEmpty()) return nullptr;
  return menu;
}

// Chat, save and clear carry no payload: they act on whatever range is marked when they are
// clicked. Only the angle submenu stores the range's frames in its items.
void TimelineView::addTimelineRangeItems(QMenu& menu) {
  addItem(menu, QStringLiteral("Add Range to Chat"), &TimelineView::performAddTimelineRangeToChat, {})
      ->setEnabled(editor_.agentService().canAttachMentions());
  addItem(menu, QStringLiteral("Save Range as Media"), &TimelineView::performSaveTimelineRangeAsMedia, {});
  if (QMenu* sw = switchAngleInRangeMenu(menu)) menu.addMenu(sw);
  addItem(menu, QStringLiteral("Clear Range"), &TimelineView::performClearTimelineRange, {});
}

// Offered only when the marked range touches clips of exactly one multicam group, since an angle
// label is meaningful only within its group. Returns null without a range, for an empty one, with
// no group or several, and when the group has no angles. The parent menu owns the result.
QMenu* TimelineView::switchAngleInRangeMenu(QMenu& parent) {
  const auto& r = editor_.selectedTimelineRange();
  if (!r) return nullptr;
  const int64_t lo = std::min(r->startFrame, r->endFrame), hi = std::max(r->startFrame, r->endFrame);
  if (lo >= hi) return nullptr;
  // A set, so many clips of one group count once. Both intervals are half-open: for a range of 40
  // to 100, a clip ending at 40 or starting at 100 does not overlap.
  std::set<std::string> groups;
  for (const Track& t : editor_.activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (c.multicamGroupId && c.startFrame < hi && lo < c.startFrame + c.durationFrames) groups.insert(*c.multicamGroupId);
  if (groups.size() != 1) return nullptr;
  const MulticamSource* group = editor_.multicamGroup(*groups.begin());
  if (!group || group->angles().empty()) return nullptr;
  auto* menu = new QMenu(QStringLiteral("Switch Angle in Range"), &parent);
  for (const auto& member : group->angles())
    addItem(*menu, q(member.angleLabel), &TimelineView::performSwitchAngleInRange,
            QVariantMap{{"groupId", q(group->id)},
                        {"angle", q(member.angleLabel)},
                        {"start", static_cast<qlonglong>(lo)},
                        {"end", static_cast<qlonglong>(hi)}});
  return menu;
}

QMenu* TimelineView::switchMemberMenu(const MulticamSource& group, const Clip& clip, QMenu& parent) {
  // An audio clip chooses among the group's members that bear audio, other clips among its angles.
  const auto members = clip.mediaType == ClipType::audio ? editor_.multicamAudioBearers(group) : group.angles();
  // The submenu is worth showing only if some member differs from the clip's current media. An
  // empty member list also ends here, because none_of is true for it.
  if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.mediaRef != clip.mediaRef; }))
    return nullptr;
  auto* menu = new QMenu(clip.mediaType == ClipType::audio ? QStringLiteral("Switch Mic") : QStringLiteral("Switch Angle"),
                         &parent);
  for (const auto& member : members) {
    QAction* item = addItem(*menu, q(member.angleLabel), &TimelineView::performSwitchMulticamSegment,
                            QVariantMap{{"clipId", q(clip.id)}, {"angle", q(member.angleLabel)}});
    item->setCheckable(true);
    item->setChecked(member.mediaRef == clip.mediaRef);
  }
  return menu;
}

QMenu* TimelineView::layoutMenu(const Clip& clip, QMenu& parent) {
  auto* menu = new QMenu(QStringLiteral("Layout"), &parent);
  for (VideoLayout l : kAllVideoLayouts) {
    addItem(*menu, layoutTitle(l), &TimelineView::performApplyMulticamLayout,
            QVariantMap{{"clipId", q(clip.id)}, {"layout", q(std::string(toString(l)))}});
    // Sets the full frame apart from the layouts that follow it.
    if (l == VideoLayout::full) menu->addSeparator();
  }
  return menu;
}

// Builds the submenu from the actions the session lists for this clip. When AI edits are not
// allowed the entries remain visible but disabled. Returns null when nothing was added, so the
// caller never shows an empty submenu.
QMenu* TimelineView::aiEditSubmenu(const std::string& clipId, QMenu& parent) {
  const std::vector<EditAction> actions = editor_.aiEditActions(clipId);
  if (actions.empty()) return nullptr;
  const bool allowed = editor_.aiEditAllowed();
  auto* menu = new QMenu(&parent);
  for (EditAction action : actions) {
    switch (action) {
      case EditAction::upscale: {
        const std::vector<UpscaleModelConfig> models = editor_.aiEditUpscaleModels(clipId);
        // Leaves the switch, not the loop: without models the Upscale entry is skipped and the
        // next action follows.
        if (models.empty()) break;
        auto* upscale = new QMenu(QStringLiteral("Upscale"), menu);
        for (const UpscaleModelConfig& model : models)
          addItem(*upscale, QString::fromStdString(model.entry.displayName), &TimelineView::performAIEditUpscale,
                  QVariantMap{{"clipId", q(clipId)}, {"modelId", q(model.entry.id)}})
              ->setEnabled(allowed);
        menu->addMenu(upscale)->setEnabled(allowed);
        break;
      }
      case EditAction::edit:
        addItem(*menu, QString::fromUtf8("Edit\u2026"), &TimelineView::performAIEditEdit, q(clipId))->setEnabled(allowed);
        break;
      case EditAction::generateMusic:
        addItem(*menu, QString::fromUtf8("Generate Music\u2026"), &TimelineView::performAIEditVideoAudio,
                QVariantMap{{"clipId", q(clipId)}, {"kind", QStringLiteral("music")}})
            ->setEnabled(allowed);
        break;
      case EditAction::generateSFX:
        addItem(*menu, QString::fromUtf8("Generate SFX\u2026"), &TimelineView::performAIEditVideoAudio,
                QVariantMap{{"clipId", q(clipId)}, {"kind", QStringLiteral("sfx")}})
            ->setEnabled(allowed);
        break;
      case EditAction::rerun:
        addItem(*menu, QString::fromUtf8("Повторити"), &TimelineView::performAIEditRerun, q(clipId))
            ->setEnabled(allowed);
        break;
      case EditAction::createVideo: {
        auto* create = new QMenu(QStringLiteral("Create Video"), menu);
        for (auto [title, asReference] : {std::pair{"Set as first frame", false}, std::pair{"Set as reference", true}})
          addItem(*create, QString::fromUtf8(title), &TimelineView::performAIEditCreateVideo,
                  QVariantMap{{"clipId", q(clipId)}, {"asReference", asReference}})
              ->setEnabled(allowed);
        menu->addMenu(create);
        break;
      }
    }
  }
  // Reached when the listed actions added nothing, for example only an upscale without models. The
  // parent would otherwise keep the unused menu until it is destroyed itself.
  if (menu->actions().isEmpty()) {
    delete menu;
    return nullptr;
  }
  return menu;
}

// ---- Actions ----

void TimelineView::performSelectForwardOnTrack(const QVariant& v) {
  if (!isString(v)) return;
  editor_.selectForward(s(v.toString()), EditorViewModel::SelectForwardScope::track);
  setNeedsDisplay();
}

void TimelineView::performSelectForwardOnAllTracks(const QVariant& v) {
  if (!isString(v)) return;
  editor_.selectForward(s(v.toString()), EditorViewModel::SelectForwardScope::allTracks);
  setNeedsDisplay();
}

void TimelineView::performCopyClips(const QVariant&) { editor_.copySelectedClipsToClipboard(); }

void TimelineView::performPasteClips(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto track = intAt(m, "trackIndex");
  const auto frame = intAt(m, "frame");
  if (!track || !frame) return;
  editor_.pasteClips(*track, *frame);
  setNeedsDisplay();
}

void TimelineView::performLink(const QVariant&) {
  const auto& ids = editor_.selectedClipIds();
  if (ids.size() >= 2) {
    // One id is made outside the lambda so that all selected clips share it. It overwrites an
    // earlier link group, so a clip that was linked elsewhere leaves that group. With fewer than
    // two clips nothing is changed.
    const std::string group = uuid::make();
    editor_.mutateClips(ids, "Link", [&](Clip& c) { c.linkGroupId = group; });
  }
  setNeedsDisplay();
}

void TimelineView::performUnlink(const QVariant&) {
  std::set<std::string> ids;
  // The selection is first widened to whole link groups, so unlinking one clip also frees its
  // partners. Clips without a group are filtered out, and mutateClips is not called when none
  // remain. The selection is cleared in either case.
  for (const std::string& id : editor_.expandToLinkGroup(editor_.selectedClipIds()))
    if (auto c = editor_.clipFor(id); c && c->linkGroupId) ids.insert(id);
  if (!ids.empty()) editor_.mutateClips(ids, "Unlink", [](Clip& c) { c.linkGroupId.reset(); });
  editor_.setSelectedClipIds({});
  setNeedsDisplay();
}

void TimelineView::performAddClipsToChat(const QVariant& v) {
  if (!isStringList(v)) return;
  std::vector<std::string> ids;
  for (const QString& id : v.toStringList()) ids.push_back(s(id));
  editor_.agentService().attachMentions(ids);
}

void TimelineView::performNestClips(const QVariant&) { editor_.nestSelectedClips(); }

void TimelineView::performOpenNestedTimeline(const QVariant& v) {
  if (isString(v)) editor_.activateTimeline(s(v.toString()));
}

void TimelineView::performDecomposeNest(const QVariant& v) {
  if (isString(v)) editor_.decomposeNest(s(v.toString()));
}

void TimelineView::performSwapMedia(const QVariant& v) {
  if (isString(v)) editor_.beginMediaSwap(s(v.toString()));
}

void TimelineView::performSaveAsMedia(const QVariant& v) {
  if (isString(v)) editor_.saveClipAsMedia(s(v.toString()));
}

void TimelineView::performSetFadeInterpolation(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto interp = stringAt(m, "interp");
  auto left = m.find(QStringLiteral("edgeIsLeft"));
  // The edge must be a real bool: QVariant would convert other types to one, and the fade could
  // then be set on the wrong side.
  if (!id || !interp || left == m.end() || left->typeId() != QMetaType::Bool) return;
  const auto value = interpolationFromString(*interp);
  if (!value) return;
  editor_.setFadeInterpolation(*id, left->toBool() ? FadeEdge::left : FadeEdge::right, *value);
  setNeedsDisplay();
}

void TimelineView::performSetVolumeKfInterpolation(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto frame = intAt(m, "frame");
  const auto interp = stringAt(m, "interp");
  if (!id || !frame || !interp) return;
  const auto value = interpolationFromString(*interp);
  if (!value) return;
  // The clip's state is kept to tell whether the call changed anything. The undo step is named
  // only if it did, so that a choice without effect does not rename a step made earlier.
  const auto before = editor_.clipFor(*id);
  editor_.setInterpolation(*id, AnimatableProperty::volume, *frame, *value);
  if (before && editor_.clipFor(*id) != before && editor_.undoManager())
    editor_.undoManager()->setActionName(QStringLiteral("Change Interpolation"));
  setNeedsDisplay();
}

void TimelineView::performDeleteVolumeKf(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto frame = intAt(m, "frame");
  if (!id || !frame) return;
  const auto before = editor_.clipFor(*id);
  editor_.removeKeyframe(*id, AnimatableProperty::volume, *frame);
  // Named only after a real change, for the same reason as in performSetVolumeKfInterpolation.
  if (before && editor_.clipFor(*id) != before && editor_.undoManager())
    editor_.undoManager()->setActionName(QStringLiteral("Delete Keyframe"));
  setNeedsDisplay();
}

void TimelineView::performAddTimelineRangeToChat(const QVariant&) {
  editor_.agentService().attachSelectedTimelineRangeMention();
}

void TimelineView::performSaveTimelineRangeAsMedia(const QVariant&) { editor_.saveTimelineRangeAsMedia(); }

void TimelineView::performClearTimelineRange(const QVariant&) {
  editor_.setSelectedTimelineRange(std::nullopt);
  setNeedsDisplay();
}

// Switches the range stored when the menu was built, even if another one is marked by now. The
// single angle is applied full frame. A payload whose start is not below its end is refused.
void TimelineView::performSwitchAngleInRange(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto group = stringAt(m, "groupId");
  const auto angle = stringAt(m, "angle");
  const auto start = intAt(m, "start");
  const auto end = intAt(m, "end");
  if (!group || !angle || !start || !end || *start >= *end) return;
  EditorViewModel::AngleSwitchRequest request;
  request.range = FrameRange{*start, *end};
  request.angles = {*angle};
  request.layout = VideoLayout::full;
  editor_.switchOrToast(*group, request);
  setNeedsDisplay();
}

void TimelineView::performSwitchMulticamSegment(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto angle = stringAt(m, "angle");
  if (!id || !angle) return;
  editor_.switchMulticamSegment(*id, *angle);
  setNeedsDisplay();
}

void TimelineView::performApplyMulticamLayout(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto layout = stringAt(m, "layout");
  if (!id || !layout) return;
  // Reads back the text that layoutMenu wrote with toString; a name that matches no layout changes
  // nothing.
  const auto value = videoLayoutFromString(*layout);
  if (!value) return;
  editor_.applyMulticamLayout(*id, *value);
  setNeedsDisplay();
}

void TimelineView::performUngroupMulticam(const QVariant& v) {
  if (!isString(v)) return;
  editor_.ungroupMulticam(s(v.toString()));
  setNeedsDisplay();
}

void TimelineView::performAIEditEdit(const QVariant& v) {
  if (isString(v)) editor_.beginAIEdit(s(v.toString()));
}

void TimelineView::performAIEditRerun(const QVariant& v) {
  if (isString(v)) editor_.beginAIRerun(s(v.toString()));
}

void TimelineView::performAIEditUpscale(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto modelId = stringAt(m, "modelId");
  if (id && modelId) editor_.beginAIUpscale(*id, *modelId);
}

void TimelineView::performAIEditVideoAudio(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  const auto kind = stringAt(m, "kind");
  if (!id || !kind) return;
  // aiEditSubmenu writes either "music" or "sfx" here, so one comparison is enough to tell them
  // apart.
  editor_.beginAIVideoAudio(*id, *kind == "music" ? VideoToAudioEditKind::music : VideoToAudioEditKind::sfx);
}

void TimelineView::performAIEditCreateVideo(const QVariant& v) {
  if (!isMap(v)) return;
  const QVariantMap m = v.toMap();
  const auto id = stringAt(m, "clipId");
  auto asReference = m.find(QStringLiteral("asReference"));
  if (!id || asReference == m.end() || asReference->typeId() != QMetaType::Bool) return;
  editor_.beginAICreateVideo(*id, asReference->toBool());
}

// ---- Beats and synchronising ----

void TimelineView::toggleMarkBeats(const QVariant&) { editor_.setMarkBeats(!editor_.markBeats()); }

namespace {

// Waits for the detection and reports it, unless the canvas went away.
QCoro::Task<> reportBeatDetection(QPointer<TimelineView> view, QFuture<BeatStore::Outcome> detection) {
  // The arguments are taken by value, so they live in the coroutine's frame and outlast the caller
  // while it is suspended. The QPointer turns null if the canvas is destroyed meanwhile, which is
  // why it is tested only after the wait.
  const BeatStore::Outcome outcome = co_await detection;
  if (!view) co_return;
  view->editor().setMediaPanelToast(TimelineView::beatDetectionToast(outcome.analysis));
  view->setNeedsDisplay();
}

}  // namespace

void TimelineView::performDetectBeats(const QVariant& v) {
  if (!isString(v)) return;
  const std::string id = s(v.toString());
  MediaAssetRef asset;
  for (const MediaAssetRef& a : editor_.mediaAssets())
    if (a && a->id() == id) {
      asset = a;
      break;
    }
  if (!asset) return;
  // Read before the detection starts, so it tells a repeated detection from a first one, in line
  // with the menu's two titles.
  const bool existed = editor_.mediaVisualCache().beatAnalysis(id) != nullptr;
  // Turning the marks on again still stores the preference and redraws.
  editor_.setMarkBeats(false);
  editor_.setMarkBeats(true);
  // Detection is reached through the concrete cache service. With any other implementation behind
  // the interface the user gets the failure message at once and no detection starts.
  auto* cache = dynamic_cast<MediaVisualCacheService*>(&editor_.mediaVisualCache());
  if (!cache) {
    editor_.setMediaPanelToast(beatDetectionToast(std::nullopt));
    setNeedsDisplay();
    return;
  }
  // The returned task is dropped on purpose: a QCoro task starts at once and keeps running without
  // its handle, so the canvas stays responsive and the toast appears when the detection is done.
  reportBeatDetection(QPointer<TimelineView>(this), cache->beats().detect(id, asset->url(), existed));
}

void TimelineView::performRemoveDeadAir(const QVariant& v) {
  // toMap gives an empty map for data of another form, and the test on the next line then ends the
  // call.
  const QVariantMap m = v.toMap();
  if (!isString(m.value("clipId")) || !m.value("frame").canConvert<qlonglong>()) return;
  editor_.removeDeadAir(s(m.value("clipId").toString()), m.value("frame").toLongLong());
  setNeedsDisplay();
}

namespace {

QCoro::Task<> runSynchronize(QPointer<TimelineView> view, std::string reference, std::vector<std::string> targets,
                             EditorViewModel::SyncMode mode) {
  if (!view) co_return;
  // The editor gets a QPointer of its own, because view and editor may be destroyed independently
  // while the synchronisation runs. Both are tested again after the wait, before either is used.
  QPointer<EditorViewModel> editor(&view->editor());
  const SyncBatchReport report = co_await editor->syncClips(reference, targets, mode, 30, 0.5);
  if (!view || !editor) co_return;
  // The toast is a warning only when no clip could be aligned; a partial result counts as success,
  // and its text names the failures.
  editor->setMediaPanelToast(MediaPanelToast{TimelineView::synchronizeSummary(report),
                                             report.aligned.empty() ? MediaPanelToast::Kind::warning
                                                                    : MediaPanelToast::Kind::success,
                                             {}});
  view->setNeedsDisplay();
}

}  // namespace

void TimelineView::performSynchronize(const QVariant& v) {
  const QVariantMap m = v.toMap();
  if (!isString(m.value("referenceClipId")) || !isStringList(m.value("targetClipIds"))) return;
  std::vector<std::string> targets;
  for (const QString& t : m.value("targetClipIds").toStringList()) targets.push_back(s(t));
  if (targets.empty()) return;
  const QVariant mode = m.value("mode");
  // A missing or unknown mode does not cancel the action but falls back to automatic, unlike a
  // missing reference or an empty target list, which do.
  const auto parsed = isString(mode) ? EditorViewModel::syncModeFromString(s(mode.toString())) : std::nullopt;
  runSynchronize(QPointer<TimelineView>(this), s(m.value("referenceClipId").toString()), std::move(targets),
                 parsed.value_or(EditorViewModel::SyncMode::automatic));
}

// Tells three results apart: no analysis means the detection failed, an analysis without beats and
// downbeats means none were found, anything else is a success. With 119.6 BPM, 240 beats and 60
// downbeats the text reads "Detected 120 BPM, 240 beats."; the tempo is left out when it is not
// positive.
MediaPanelToast TimelineView::beatDetectionToast(const std::optional<BeatAnalysis>& found) {
  if (!found) return MediaPanelToast::warning("Beat detection failed. Check that the media file is reachable, then retry.");
  if (found->beats.empty() && found->downbeats.empty()) return MediaPanelToast::warning("No beats detected.");
  std::string tempo;
  if (found->bpm > 0) tempo = std::to_string(static_cast<int64_t>(std::lround(found->bpm))) + " BPM, ";
  // The larger list counts, so an analysis that holds only downbeats does not report 0 beats.
  const size_t count = std::max(found->beats.size(), found->downbeats.size());
  const BeatDetector::Road road = BeatDetector::road();
  // The road is named only when it was not the model, so that the user can tell how the beats were
  // found.
  const std::string how = road == BeatDetector::Road::model ? "" : " (" + BeatDetector::roadLabel(road) + ")";
  return MediaPanelToast{"Detected " + tempo + std::to_string(count) + " beats" + how + ".", MediaPanelToast::Kind::success, {}};
}

// With nothing aligned, the failures alone make the text. Otherwise the sentence is put together
// in parts: three clips aligned, one of them by timecode, with a shifted group and two failures,
// give "Synchronized 3 clips (1 by timecode, 2 by audio), group moved right to fit; 2 couldn't
// align."
std::string TimelineView::synchronizeSummary(const SyncBatchReport& report) {
  const size_t n = report.aligned.size();
  const size_t f = report.failures.size();
  if (n == 0 && f == 1) return report.failures.front().reason;
  // A file that did not answer fails every clip alike: said once, as it is.
  if (n == 0 && f > 0 && async::media_reads::notAnsweredFileName(report.failures.front().reason))
    return report.failures.front().reason;
  if (n == 0 && f >= 2) return "Couldn't align " + std::to_string(f) + " clips.";
  // Only timecode matches are counted; the remaining aligned clips are reported as matched by
  // audio. A new SyncMethod would therefore need its own wording here.
  size_t t = 0;
  for (const auto& a : report.aligned)
    if (a.method == SyncMethod::timecode) ++t;
  std::string out = "Synchronized " + std::to_string(n) + " clip" + (n == 1 ? "" : "s");
  if (t == 0)
    out += " by audio";
  else if (t == n)
    out += " by timecode";
  else
    out += " (" + std::to_string(t) + " by timecode, " + std::to_string(n - t) + " by audio)";
  if (report.groupShiftFrames > 0) out += ", group moved right to fit";
  if (f > 0) out += "; " + std::to_string(f) + " couldn't align";
  return out + ".";
}

}  // namespace tremvalo
