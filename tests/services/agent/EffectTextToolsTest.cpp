// apply_effect, add_texts and update_text through the executor on a real
// session: refusals, canonical order, clamping, and one undo step each.
#include "core/models/TextLayout.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

// Exercises effects and text clips through the executor, comparing refusal messages word for word
// and then reading accepted edits back from the timeline. The effect tests follow the order, ids
// and parameters of a clip's stack over several calls. The text tests cover placement, size limits
// and restyling, and use a running count of laid-out characters to show that refused text is never
// measured. Within a test the calls build on each other, so track indices and effect ids depend on
// the earlier steps.
class EffectToolTest : public ClipToolsTest {
 protected:
  EffectToolTest() {
    Clip v = clipOf("v", ClipType::video, 0, 100);
    // Clarity and grain leave a gap in the canonical order that the blur has to land in, so
    // appending it at the end would fail.
    v.effects = {Effect::make("detail.clarity", {{"amount", 0.2}}), Effect::make("stylize.grain", {{"amount", 0.1}})};
    Clip w = clipOf("w", ClipType::video, 100, 100);
    w.effects = {Effect::make("blur.motion", {})};
    setTracks({trackOf("V1", ClipType::video, {v, w}), trackOf("T", ClipType::video, {clipOf("t", ClipType::text, 0, 50)})});
    endTurn();
  }
  std::vector<std::string> types(const std::string& id) {
    std::vector<std::string> out;
    for (const Effect& e : clip(id).effects.value_or(std::vector<Effect>{})) out.push_back(e.type);
    return out;
  }
};

TEST_F(EffectToolTest, Refusals) {
  // The first row has no clips and an unknown type, and the empty clip list is what gets reported.
  // Unknown parameters are listed in sorted order. In the row with v and t only the second clip is
  // unsuitable, yet v must not change either.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"clipIds", Json::array()}, {"effects", {{{"type", "nope"}}}}}, "clipIds is empty."},
      {{{"clipIds", {"v"}}}, "Provide effects to add/update or remove types to delete."},
      {{{"clipIds", {"v"}}, {"effects", Json::array()}, {"remove", Json::array()}},
       "Provide effects to add/update or remove types to delete."},
      {{{"clipIds", {"v"}}, {"effects", {{{"type", "color.exposure"}}}}},
       "'color.exposure' is a color grade — use apply_color, not apply_effect."},
      {{{"clipIds", {"v"}}, {"effects", {{{"type", "audio.denoise"}}}}},
       "Unknown effect 'audio.denoise'. See the apply_effect description for available types."},
      {{{"clipIds", {"v"}}, {"effects", {{{"type", "blur.gaussian"}, {"params", {{"size", 3}, {"alpha", 1}}}}}}},
       "blur.gaussian: unknown param(s) 'alpha', 'size'. Allowed: radius."},
      {{{"clipIds", {"v", "t"}}, {"effects", {{{"type", "blur.gaussian"}}}}},
       "Clip t is a text clip; apply_effect needs a video or image clip."},
      {{{"clipIds", {"zz"}}, {"remove", {"blur.motion"}}}, "Clip not found: zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("apply_effect", c.args, c.message);
  }
}

TEST_F(EffectToolTest, EffectsLandInCanonicalOrderClampedAndRounded) {
  expectStep("apply_effect", {{"clipIds", {"v"}}, {"effects", {{{"type", "blur.gaussian"}, {"params", {{"radius", 1e6}}}}}}},
             "Apply Effect (Agent)");
  EXPECT_EQ(types("v"), (std::vector<std::string>{"detail.clarity", "blur.gaussian", "stylize.grain"}));
  // The limit is read from the catalogue, so the test follows it when the range changes. Index 0
  // is the radius, the only parameter this effect allows.
  const EffectDescriptor* gaussian = EffectRegistry::descriptor("blur.gaussian");
  EXPECT_EQ(clip("v").effects->at(1).params.at("radius").value, gaussian->params.at(0).range.upperBound);

  // Three ids (one repeated): one step; a new disabled effect; an update
  // keeps the id and replaces a track with a number.
  vm().mutateActiveTimeline([](Timeline& t) {
    // The angle on w becomes keyframed with no plain value, so the update below has something to
    // clear.
    EffectParam& p = t.tracks[0].clips[1].effects->front().params["angle"];
    p.value.reset();
    p.track = KeyframeTrack<double>{{{0, 1.0, Interpolation::linear}}};
  });
  endTurn();
  // The id is copied before the call, since the update has to be compared with the state it
  // replaces.
  const std::string motionId = clip("w").effects->front().id;
  // The label counts the ids as given, ×3, but w is edited once and ends with a single key.chroma.
  expectStep("apply_effect",
             {{"clipIds", {"v", "w", "w"}},
              {"effects", {{{"type", "key.chroma"}, {"enabled", false}}, {{"type", "blur.motion"}, {"params", {{"angle", 0.12345}}}}}}},
             "Apply Effect ×3 (Agent)");
  EXPECT_EQ(types("w"), (std::vector<std::string>{"key.chroma", "blur.motion"}));
  EXPECT_FALSE(clip("w").effects->at(0).enabled);
  EXPECT_EQ(clip("w").effects->at(1).id, motionId);
  // 0.12345 is stored as 0.123, and comparing the whole parameter proves that the track is gone.
  // If the track stayed, the number would not be the only source of the angle.
  EXPECT_EQ(clip("w").effects->at(1).params.at("angle"), (EffectParam{0.123, std::nullopt, std::nullopt}));

  // Removing first, then adding: the type comes back fresh.
  expectStep("apply_effect", {{"clipIds", {"w"}}, {"remove", {"blur.motion", "key.chroma"}}, {"effects", {{{"type", "blur.motion"}}}}},
             "Apply Effect (Agent)");
  EXPECT_EQ(types("w"), (std::vector<std::string>{"blur.motion"}));
  // A new id shows that the effect was created anew and the old one not kept.
  EXPECT_NE(clip("w").effects->at(0).id, motionId);
  expectStep("apply_effect", {{"clipIds", {"w"}}, {"remove", {"blur.motion"}}}, "Apply Effect (Agent)");
  // Removing the last effect leaves the optional unset, not holding an empty list.
  EXPECT_FALSE(clip("w").effects);
}

class TextToolTest : public ClipToolsTest {
 protected:
  TextToolTest() {
    // These two tracks are the 0..1 range in the refusals below: index 0 is video and index 1 is
    // audio.
    setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 0, 300)}),
               trackOf("A1", ClipType::audio, {clipOf("a", ClipType::audio, 0, 300)})});
    endTurn();
  }
  static Json entry(int64_t start, int64_t end, Json more = Json::object()) {
    Json e{{"startFrame", start}, {"endFrame", end}, {"content", "Hello"}};
    // Extra keys overwrite the defaults, so a caller can replace the content or a frame as well as
    // add a field.
    for (auto& [k, v] : more.items()) e[k] = v;
    return e;
  }
};

TEST_F(TextToolTest, AddRefusals) {
  // The end frame is exclusive, so 10 to 10 would be empty and is refused. "none" is refused as an
  // animation name although it exists as a preset; the argument for no animation is "off".
  // trackIndex has to be on every entry or on none.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {Json::object(), "Missing or empty 'entries' array"},
      {{{"entries", Json::array()}}, "Missing or empty 'entries' array"},
      {{{"entries", {"x"}}}, "entries[0] must be an object"},
      {{{"entries", {{{"startFrame", 0}}}}}, "Missing required argument: endFrame"},
      {{{"entries", {entry(10, 10)}}}, "entries[0]: endFrame (10) must be greater than startFrame (10)"},
      {{{"entries", {entry(-1, 10)}}}, "entries[0]: startFrame must be >= 0 (got -1)"},
      {{{"entries", {entry(0, 10, {{"trackIndex", 5}})}}}, "entries[0]: track index 5 out of range (0..1)"},
      {{{"entries", {entry(0, 10, {{"trackIndex", 1}})}}},
       "entries[0]: track 1 is an audio track; text requires a video/image/text track"},
      {{{"entries", {entry(0, 10, {{"transform", {{"centerX", 0.5}}}})}}},
       "entries[0]: transform must be either {centerX, centerY} for auto-fit, or all four of {centerX, centerY, width, "
       "height}"},
      {{{"entries", {entry(0, 10, {{"color", "red"}})}}},
       "entries[0].color: invalid color 'red'. Expected '#RRGGBB' or '#RRGGBBAA'."},
      {{{"entries", {entry(0, 10, {{"alignment", "middle"}})}}},
       "entries[0]: invalid alignment 'middle'. Expected 'left', 'center', or 'right'."},
      {{{"entries", {entry(0, 10, {{"animation", "none"}})}}},
       "entries[0]: animation must be one of fadeIn, popIn, slideUp, typewriter, wordReveal, wordSlide, wordPop, "
       "wordCycle, highlightPop, highlightBlock, off"},
      {{{"entries", {entry(0, 10, {{"trackIndex", 0}}), entry(10, 20)}}},
       "Mixed trackIndex: 1 of 2 entries omitted trackIndex. Either set it on every entry or omit it on every entry "
       "(to auto-create a shared new track)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("add_texts", c.args, c.message);
  }
}

// One call adds a bounded amount of text, its texts being laid out on the
// interface thread: too many texts, or too many characters together, are
// refused before any is measured; as many as allowed land as one step.
TEST_F(TextToolTest, OneCallAddsABoundedAmountOfText) {
  // Entry i covers frames 10i to 10i + 10, so the texts touch without overlapping.
  const auto entries = [](size_t count, size_t characters) {
    Json list = Json::array();
    for (size_t i = 0; i < count; ++i) {
      const auto at = static_cast<int64_t>(10 * i);
      list.push_back(entry(at, at + 10, {{"content", std::string(characters, 'w')}}));
    }
    return list;
  };
  // The limits come from the executor, so these cases stay one step past them if they change.
  const size_t most = ToolExecutor::kMaxTextEntriesPerCall;
  expectRefused("add_texts", {{"entries", entries(most + 1, 5)}},
                "entries: " + std::to_string(most + 1) + " texts; one call adds at most " + std::to_string(most) +
                    ", so split them into several calls");
  // This is the smallest number of 5000-character texts that goes over the total: with a total of
  // 20,000 it would be 5 texts. Each text is exactly at the limit for one clip, so only the sum
  // can be at fault. It relies on this number not exceeding the limit on entries.
  const size_t longest = ToolExecutor::kMaxTextCharactersPerCall / 5000 + 1;
  expectRefused("add_texts", {{"entries", entries(longest, 5000)}},
                "entries: the texts hold " + std::to_string(longest * 5000) + " characters together; one call adds at "
                "most " + std::to_string(ToolExecutor::kMaxTextCharactersPerCall) + ", so split them into several calls");
  expectStep("add_texts", {{"entries", entries(most, 5)}}, "Add Texts (Agent)", true);
}

// A text clip holds at most 5000 characters: ten million without a space
// are refused before anything is measured, by add_texts and update_text
// alike, even where the text would be fitted to its box; the limit counts
// characters, not bytes; a text at it is laid out a few times in its step,
// and a longer one that arrives anyway only up to the limit.
// bench_agent_tools times these.
TEST_F(TextToolTest, TextPastTheLimitIsRefusedAtOnce) {
  const std::string huge(10'000'000, 'w');
  // Giving only a centre asks for a box fitted to the text, which is the case that needs
  // measuring.
  const Json fitted = {{"centerX", 0.5}, {"centerY", 0.5}};
  // The counter only grows, so each check below takes a difference from a reading made just
  // before.
  const uint64_t before = TextLayout::charactersLaidOut();
  expectRefused("add_texts", {{"entries", {entry(0, 10, {{"content", huge}, {"transform", fitted}})}}},
                "entries[0]: content is 10000000 characters; a text clip holds at most 5000");
  // The first entry is valid and would be fitted, but it must not be laid out either: the lengths
  // of all entries are checked before any measuring starts.
  expectRefused("add_texts",
                {{"entries", {entry(0, 10, {{"transform", fitted}}), entry(10, 20, {{"content", std::string(5001, 'w')}})}}},
                "entries[1]: content is 5001 characters; a text clip holds at most 5000");
  // Ahead of the other entries' faults.
  expectRefused("add_texts", {{"entries", {"x", entry(10, 20, {{"content", std::string(5001, 'w')}, {"bad", 1}})}}},
                "entries[1]: content is 5001 characters; a text clip holds at most 5000");
  // This setup lies inside the counted span, so placing the clip must not lay out text either.
  Clip a = clipOf("ta", ClipType::text, 0, 30);
  a.textContent = "one";
  setTracks({trackOf("T", ClipType::video, {a})});
  endTurn();
  expectRefused("update_text", {{"clipIds", {"ta"}}, {"content", huge}},
                "update_text: content is 10000000 characters; a text clip holds at most 5000");
  EXPECT_EQ(TextLayout::charactersLaidOut(), before) << "nothing refused was laid out";

  // The letter takes two bytes in UTF-8, so a limit counted in bytes would refuse this text at
  // 10,000.
  std::string ukrainian;
  for (int i = 0; i < 5000; ++i) ukrainian += "є";  // 10,000 bytes
  const uint64_t placing = TextLayout::charactersLaidOut();
  expectStep("add_texts", {{"entries", {entry(0, 10, {{"content", ukrainian}, {"transform", fitted}})}}},
             "Add Text (Agent)", true);
  const uint64_t placed = TextLayout::charactersLaidOut() - placing;
  // At least 5000 means the whole text was measured; at most 15,000 allows three full layouts and
  // catches a fitting loop that measures again and again.
  EXPECT_GE(placed, 5000u);
  EXPECT_LE(placed, 3 * 5000u) << "one step, a few layouts of the longest text";

  // Calling the layout directly passes by the tools' own check, so only the limit inside
  // TextLayout is left. Exactly that many of the ten million characters are counted.
  const uint64_t measuring = TextLayout::charactersLaidOut();
  (void)TextLayout::naturalSize(huge, TextStyle{}, 1728, 1080);
  EXPECT_EQ(TextLayout::charactersLaidOut() - measuring, TextLayout::kMaxCharacters);
}

TEST_F(TextToolTest, TextsOnASharedNewTrackAreOneStep) {
  // Loose values are accepted here: the font size is the string "48", and the start frame 30.9
  // replaces the helper's value and is cut to 30.
  const Json out = expectStep(
      "add_texts",
      {{"entries",
        {entry(0, 30, {{"fontSize", "48"}, {"borderColor", "#FF000080"}, {"highlightColor", "nope"}}),
         entry(30, 60, {{"transform", {{"centerX", 0.5}, {"centerY", 0.9}}}, {"animation", "wordPop"}, {"startFrame", 30.9}})}}},
      "Add Texts (Agent)");
  // The new track goes in at index 0 and moves the video to 1 and the audio to 2.
  const Track& top = vm().activeTimeline().tracks.at(0);
  ASSERT_EQ(top.clips.size(), 2u);
  EXPECT_EQ(vm().activeTimeline().tracks.size(), 3u);
  const Clip& first = top.clips[0];
  EXPECT_EQ(first.textStyle->fontSize, 48);
  // Giving a border colour is enough to switch the border on. The last two digits are the alpha,
  // 0x80 = 128, so 128/255 or about 0.502.
  EXPECT_TRUE(first.textStyle->border.enabled);
  EXPECT_NEAR(first.textStyle->border.color.a, 128 / 255.0, 1e-9);
  EXPECT_FALSE(first.textAnimation);  // a highlight without animation is ignored
  const Clip& second = top.clips[1];
  EXPECT_EQ(second.startFrame, 30);
  // The 6 frames per word were not in the arguments; they are the default.
  EXPECT_EQ(second.textAnimation, (TextAnimation{TextAnimation::Preset::wordPop, 6, std::nullopt}));
  EXPECT_EQ(second.transform.centerY, 0.9);
  // Only the centre was given, so the width comes from fitting the text and lies strictly between
  // nothing and the full frame.
  EXPECT_GT(second.transform.width, 0);
  EXPECT_LT(second.transform.width, 1);
  EXPECT_NE(out.dump().find("re-read get_timeline"), std::string::npos) << out.dump();

  // On a named track a text overwrites what lies under it.
  expectStep("add_texts", {{"entries", {entry(100, 130, {{"trackIndex", 1}})}}}, "Add Text (Agent)");
  // Index 1 is the video track since the text track was put above it. The text at 100 to 130
  // splits the 0 to 300 clip into 0 to 100 and 130 to 300, which makes three clips.
  EXPECT_EQ(vm().activeTimeline().tracks.at(1).clips.size(), 3u);
}

TEST_F(TextToolTest, UpdateTextRestylesAndRefits) {
  Clip a = clipOf("ta", ClipType::text, 0, 30);
  a.textContent = "one";
  a.captionGroupId = "G";
  a.wordTimings = std::vector<WordTiming>{{"one", 0, 30}};
  // The 4 frames and the red highlight differ from the defaults, so it shows below whether a new
  // preset keeps them.
  a.textAnimation = TextAnimation{TextAnimation::Preset::wordPop, 4, TextStyle::RGBA{1, 0, 0, 1}};
  Clip b = clipOf("tb", ClipType::text, 30, 30);
  b.textContent = "two";
  b.captionGroupId = "G";
  b.wordTimings = std::vector<WordTiming>{{"two", 0, 30}};
  setTracks({trackOf("T", ClipType::video, {a, b}), trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 0, 300)})});
  endTurn();
  // Content that is not a string is refused here and not ignored. An empty string does count as a
  // property to apply, so the row with it gets as far as looking for the caption group. One clip
  // that is not text refuses the whole call, even with a valid text clip beside it.
  const struct {
    Json args;
    std::string message;
  } refusals[] = {
      {{{"clipIds", {"ta"}}}, "update_text needs at least one text property to apply"},
      {{{"clipIds", {"ta"}}, {"content", 5}}, "update_text.content: expected String"},
      {{{"clipIds", {"ta"}}, {"captionGroupId", "X"}, {"content", ""}}, "No caption clips found for captionGroupId: X"},
      {{{"content", "x"}}, "Provide a non-empty 'clipIds' array or a 'captionGroupId'"},
      {{{"clipIds", {"ta"}}, {"transform", {{"rotation", 1}}}},
       "update_text.transform: unknown field(s) 'rotation'. Allowed: centerX, centerY, height, width."},
      {{{"clipIds", {"ta"}}, {"highlightColor", "#12"}}, "update_text: invalid color '#12'. Expected '#RRGGBB' or '#RRGGBBAA'."},
      {{{"clipIds", {"ta", "v"}}, {"content", "x"}}, "update_text only applies to text clips: v is video"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.message);
    expectRefused("update_text", c.args, c.message);
  }

  // ta is named by its id and again through the group, but it is counted once: the note speaks of
  // 2 clips.
  const Json out = expectStep("update_text", {{"clipIds", {"ta"}}, {"captionGroupId", "G"}, {"content", "new"}},
                              "Update Texts (Agent)");
  EXPECT_EQ(out["notes"], Json::array({"Content change cleared word timings on 2 clips — karaoke highlighting falls "
                                       "back to plain text there."}));
  EXPECT_FALSE(clip("ta").wordTimings);
  EXPECT_LT(clip("tb").transform.width, 1);  // refitted to the new text

  // A preset keeps the frames per word and highlight; a highlight alone
  // gives an unanimated clip the preset none.
  expectStep("update_text", {{"clipIds", {"ta"}}, {"animation", "highlightPop"}}, "Update Text (Agent)");
  EXPECT_EQ(clip("ta").textAnimation,
            (TextAnimation{TextAnimation::Preset::highlightPop, 4, TextStyle::RGBA{1, 0, 0, 1}}));
  // tb had no animation to keep, so the frames per word take the default of 6.
  expectStep("update_text", {{"clipIds", {"tb"}}, {"highlightColor", "#00FF00"}}, "Update Text (Agent)");
  EXPECT_EQ(clip("tb").textAnimation, (TextAnimation{TextAnimation::Preset::none, 6, TextStyle::RGBA{0, 1, 0, 1}}));

  // An explicit width switches refitting off.
  expectStep("update_text", {{"clipIds", {"tb"}}, {"fontSize", 200}, {"transform", {{"width", 0.5}}}},
             "Update Text (Agent)");
  // At a size of 200 a refit would give a width taken from the text, so exactly 0.5 shows that
  // none took place.
  EXPECT_EQ(clip("tb").transform.width, 0.5);
  EXPECT_EQ(clip("tb").textStyle->fontSize, 200);
}

}  // namespace
}  // namespace tremvalo::test
