// apply_color through the executor on a real session, and the hue targets
// it compiles into hue curves.
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "services/agent/ClipToolsFixture.h"
#include "services/agent/tools/GradeState.h"

namespace tremvalo::test {
namespace {

using Points = std::vector<CurvePoint>;

// Compiles hue targets into curve points directly, then sends grades through apply_color and reads
// them back from the clips. Most checks go through GradeState::fromEffects or the list of effect
// types, so they see what was stored in the effects and not the arguments passed in. The fixture
// puts colour stages between other effects on one clip, which makes reordering, merging and
// replacement visible. Calls within a test build on each other: a later step merges into, clears
// or copies the grade an earlier one left.
TEST(HueTargets, CompileIntoBumpsAroundEachTarget) {
  using T = GradeState::HueTarget;
  // A target holds hue in degrees, hue shift, saturation scale and luminance shift, and each value
  // that is set makes a bump in its own curve. The peak sits at hue/360 with neutral anchors of
  // 0.5 at 0.06 on either side: 30 degrees gives 0.083 between 0.023 and 0.143. A scale of 1.3
  // becomes 1.3 / 2 = 0.65, and a shift of 10 becomes 0.5 + 10/60 = 0.667. Hues wrap, so 390
  // equals 30 and -30 lands at 0.917. Large shifts stop at 0 or 1.
  const struct {
    std::vector<T> targets;
    Points hue, sat, lum;
  } cases[] = {
      {{{30, {}, 1.3, {}}}, {}, {{0.023, 0.5}, {0.083, 0.65}, {0.143, 0.5}}, {}},
      // The left anchor wraps across the seam.
      {{{0, 10, {}, {}}}, {{0, 0.667}, {0.06, 0.5}, {0.94, 0.5}}, {}, {}},
      {{{-30, {}, {}, -0.8}}, {}, {}, {{0.857, 0.5}, {0.917, 0}, {0.977, 0.5}}},
      {{{390, 45, {}, {}}}, {{0.023, 0.5}, {0.083, 1}, {0.143, 0.5}}, {}, {}},
      // The stronger of two at one hue wins; between equals the later one.
      {{{30, {}, 0.6, {}}, {30, {}, 1.5, {}}}, {}, {{0.023, 0.5}, {0.083, 0.75}, {0.143, 0.5}}, {}},
      {{{30, {}, 1.2, {}}, {30, {}, 0.8, {}}}, {}, {{0.023, 0.5}, {0.083, 0.4}, {0.143, 0.5}}, {}},
      {{{8, {}, 1.5, {}}, {30, {}, 1.5, {}}},
       {},
       {{0.022, 0.75}, {0.023, 0.5}, {0.082, 0.5}, {0.083, 0.75}, {0.143, 0.5}, {0.962, 0.5}},
       {}},
      {{{0, 0, 1, {}}}, {}, {}, {}},
      {{{0, -45, 0, {}}, {180, {}, {}, {}}}, {{0, 0}, {0.06, 0.5}, {0.94, 0.5}}, {{0, 0}, {0.06, 0.5}, {0.94, 0.5}}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Strength is the distance from neutral: at one hue 1.5 (0.75, off by 0.25) beats 0.6 (0.3,
    // off by 0.2), while 1.2 and 0.8 tie and the later 0.8 stays. Different hues keep all their
    // points, sorted by position, so the wrapped left anchor of the 8 degree target comes last at
    // 0.962. Neutral or unset values add no points.
    const HueCurves h = GradeState::compileHueCurves(cases[i].targets);
    EXPECT_EQ(h.hueVsHue, cases[i].hue);
    EXPECT_EQ(h.hueVsSat, cases[i].sat);
    EXPECT_EQ(h.hueVsLum, cases[i].lum);
  }
}

class ColorToolTest : public ClipToolsTest {
 protected:
  ColorToolTest() {
    Clip v = clipOf("v", ClipType::video, 0, 100);
    Effect blur = Effect::make("blur.gaussian", {{"radius", 4}});
    Effect contrast = Effect::make("color.contrast", {{"amount", 1.1}});
    contrast.enabled = false;
    // The two colour stages stand between a blur and a sharpen, so a call that regroups them
    // changes the order in a way types() can show. Contrast is disabled to check that merging
    // leaves that flag alone.
    v.effects = {blur, Effect::make("color.exposure", {{"ev", 0.5}}), contrast, Effect::make("blur.sharpen", {})};
    // w and i start without effects and so take a grade from nothing; the audio clip is there to
    // be refused.
    setTracks({trackOf("V1", ClipType::video,
                       {v, clipOf("w", ClipType::video, 100, 50), clipOf("i", ClipType::image, 150, 50)}),
               trackOf("A1", ClipType::audio, {clipOf("a", ClipType::audio, 0, 100)})});
    endTurn();
  }
  // The result of findClip is used unchecked, so the id has to name a clip that is on the
  // timeline.
  const Clip& clip(const std::string& id) {
    const auto at = vm().findClip(id);
    return vm().activeTimeline().tracks[at->trackIndex].clips[at->clipIndex];
  }
  static std::vector<std::string> types(const Clip& c) {
    std::vector<std::string> out;
    // The "-off" suffix lets one list comparison cover both the order and the enabled state.
    for (const Effect& e : c.effects.value_or(std::vector<Effect>{})) out.push_back(e.type + (e.enabled ? "" : "-off"));
    return out;
  }
  // Only the first effect of the type is read. A missing effect or an unset value gives NaN, which
  // equals nothing, so the caller's EXPECT_EQ fails and cannot match by accident.
  static double param(const Clip& c, const std::string& type, const std::string& key) {
    for (const Effect& e : c.effects.value_or(std::vector<Effect>{}))
      if (e.type == type) return e.params.at(key).value.value_or(NAN);
    return NAN;
  }
  QTemporaryDir dir_;
};

TEST_F(ColorToolTest, RefusalsChangeNothing) {
  // A false reset, an empty target list and a colour that is not an object all count as no
  // parameters. An empty colour object does count, which is why it clashes with a knob. The audio
  // row also names a missing table, so its message shows that the clip type is checked before the
  // path. In the row with v and zz the first clip is valid and must still stay untouched.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"clipIds", Json::array()}, {"exposure", 1}}, "clipIds is empty."},
      {{{"clipIds", {"v"}}, {"reset", false}}, "No grade parameters provided."},
      {{{"clipIds", {"v"}}, {"hueCurves", {{"targets", Json::array()}}}}, "No grade parameters provided."},
      {{{"clipIds", {"v"}}, {"color", "warm"}}, "No grade parameters provided."},
      {{{"clipIds", {"v"}}, {"color", Json::object()}, {"exposure", 1}},
       "'color' pastes a complete grade — don't combine it with individual knobs or reset."},
      {{{"clipIds", {"v"}}, {"color", Json::object()}, {"reset", true}},
       "'color' pastes a complete grade — don't combine it with individual knobs or reset."},
      {{{"clipIds", {"v"}}, {"color", {{"glow", 1}}}},
       "apply_color.color: unknown field(s) 'glow'. Allowed: blacks, blueCurve, contrast, exposure, greenCurve, "
       "highlights, highsAmount, highsGain, highsHue, hueCurvesRaw, lut, masterCurve, midsAmount, midsGamma, "
       "midsHue, redCurve, saturation, shadows, shadowsAmount, shadowsHue, shadowsLum, temperature, tint, vibrance, "
       "whites."},
      {{{"clipIds", {"v", "zz"}}, {"exposure", 1}}, "Clip not found: zz"},
      {{{"clipIds", {"a"}}, {"exposure", 1}, {"lut", {{"path", "/nowhere.cube"}}}},
       "Clip a is a audio clip; apply_color needs a video or image clip."},
      {{{"clipIds", {"v"}}, {"lut", {{"path", "/nowhere/x.cube"}}}}, "No file at path: /nowhere/x.cube"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("apply_color", c.args, c.message);
  }
  // A text file named .cube, and a FIFO, which is refused without being
  // read (reading it would block).
  const QString text = dir_.filePath("x.cube");
  // The file exists and has the right extension, so it passes the path check and is refused for
  // its content.
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a table\n");
  f.close();
  expectRefused("apply_color", {{"clipIds", {"v"}}, {"lut", {{"path", text.toStdString()}}}},
                "Not a valid .cube 3D LUT: x.cube");
  const std::string fifo = dir_.filePath("pipe.cube").toStdString();
  // The owner may read the pipe, so permissions do not explain the refusal. A plain open for
  // reading would wait for a writer, and none ever comes.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  expectRefused("apply_color", {{"clipIds", {"v"}}, {"lut", {{"path", fifo}}}},
                "Not a valid .cube 3D LUT: pipe.cube");
}

TEST_F(ColorToolTest, KnobsMergeBehindOtherEffectsAndKeepDisabledStages) {
  const Json out = expectStep("apply_color", {{"clipIds", {"v"}}, {"exposure", 0.8}}, "Color Grade (Agent)");
  // The blur and sharpen keep their order in front, and the colour stages follow as one group.
  EXPECT_EQ(types(clip("v")),
            (std::vector<std::string>{"blur.gaussian", "blur.sharpen", "color.exposure", "color.contrast-off"}));
  EXPECT_EQ(param(clip("v"), "color.exposure", "ev"), 0.8);
  EXPECT_EQ(param(clip("v"), "color.contrast", "amount"), 1.1);
  // The result shows the clip with its grade object.
  EXPECT_NE(out.dump().find(R"("exposure":0.8)"), std::string::npos) << out.dump();

  // reset starts from no grade: the stage comes back enabled.
  expectStep("apply_color", {{"clipIds", {"v"}}, {"reset", true}, {"contrast", 1.2}}, "Color Grade (Agent)");
  EXPECT_EQ(types(clip("v")), (std::vector<std::string>{"blur.gaussian", "blur.sharpen", "color.contrast"}));
  // A true reset is a complete request by itself, unlike the false one among the refusals.
  expectStep("apply_color", {{"clipIds", {"v"}}, {"reset", true}}, "Color Grade (Agent)");
  EXPECT_EQ(types(clip("v")), (std::vector<std::string>{"blur.gaussian", "blur.sharpen"}));
}

TEST_F(ColorToolTest, TintCurvesHueTargetsAndLutStrength) {
  // The repeated w is counted in the step's label, ×3, although only two clips are named.
  expectStep("apply_color",
             {{"clipIds", {"w", "i", "w"}},
              {"tint", 10},
              {"redCurve", {{0, 0.1}, {1, 1}}},
              {"masterCurve", {{0.12345, 0.5, 7}, {0.3}}},
              {"hueCurves", {{"targets", {{{"targetHue", 30}, {"satScale", 1.3}}}}}},
              {"lut", {{"strength", 1.7}}}},
             "Color Grade ×3 (Agent)");
  const GradeState g = GradeState::fromEffects(clip("w").effects);
  // The tint was given alone; the temperature read back beside it is 6500.
  EXPECT_EQ(g.temperature, 6500);
  EXPECT_EQ(g.tint, 10);
  ASSERT_TRUE(g.curve);
  // Of {0.12345, 0.5, 7} the third number is dropped and the position rounded to 0.123. The point
  // {0.3} has no second value and is left out, without refusing the call.
  EXPECT_EQ(g.curve->master, (Points{{0.123, 0.5}}));
  EXPECT_EQ(g.curve->red, (Points{{0, 0.1}, {1, 1}}));
  ASSERT_TRUE(g.hueCurves);
  // The same 30 degree, 1.3 bump as in the table of hue targets, here after a round trip through
  // the clip's effects.
  EXPECT_EQ(g.hueCurves->hueVsSat, (Points{{0.023, 0.5}, {0.083, 0.65}, {0.143, 0.5}}));
  EXPECT_FALSE(g.lutPath);  // a strength alone sets no table
  EXPECT_EQ(GradeState::fromEffects(clip("i").effects), g);

  // Clearing the master keeps the red channel; clearing red too drops the
  // curves stage.
  expectStep("apply_color", {{"clipIds", {"w"}}, {"masterCurve", Json::array()}}, "Color Grade (Agent)");
  EXPECT_EQ(GradeState::fromEffects(clip("w").effects).curve->red, (Points{{0, 0.1}, {1, 1}}));
  expectStep("apply_color", {{"clipIds", {"w"}}, {"redCurve", Json::array()}}, "Color Grade (Agent)");
  EXPECT_FALSE(GradeState::fromEffects(clip("w").effects).curve);
}

TEST_F(ColorToolTest, LutsAreStoredAndPastedGradesReplaceTheWholeGrade) {
  // This has to be set before the call that stores the table, so that the copy lands in the
  // temporary folder and not in the user's own data.
  qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
  const QString cube = dir_.filePath("warm.cube");
  QFile f(cube);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Size 2 needs 2 x 2 x 2 = 8 rows, with red changing fastest; these rows map each colour to
  // itself.
  f.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  f.close();
  expectStep("apply_color", {{"clipIds", {"w"}}, {"lut", {{"path", cube.toStdString()}, {"strength", 0.33333}}}},
             "Color Grade (Agent)");
  const GradeState g = GradeState::fromEffects(clip("w").effects);
  ASSERT_TRUE(g.lutPath);
  // The stored path must differ from the source, or the grade would depend on a file the user may
  // move.
  EXPECT_NE(*g.lutPath, cube.toStdString());
  // A copy in the project's store, in its content's folder, under its own name.
  EXPECT_NE(g.lutPath->find("/luts/default/"), std::string::npos) << *g.lutPath;
  EXPECT_TRUE(g.lutPath->ends_with("/warm.cube")) << *g.lutPath;
  EXPECT_TRUE(QFile::exists(QString::fromStdString(*g.lutPath)));
  // The strength is rounded to three decimals, 0.33333 to 0.333.
  EXPECT_EQ(g.lutIntensity, 0.333);

  // Pasting w's grade onto v: v's colour stages are replaced, its other
  // effects stay in front; both targets get the same stack.
  const Json grade = *ToolExecutor::colorObject(clip("w").effects);
  expectStep("apply_color", {{"clipIds", {"v", "i"}}, {"color", grade}}, "Color Grade ×2 (Agent)");
  EXPECT_EQ(types(clip("v")), (std::vector<std::string>{"blur.gaussian", "blur.sharpen", "color.lut"}));
  // Equal effect ids show that the targets share one built stack and do not each get a new one.
  EXPECT_EQ(clip("i").effects->back().id, clip("v").effects->back().id);
  EXPECT_EQ(GradeState::fromEffects(clip("v").effects), g);
  // An empty object removes the grade.
  expectStep("apply_color", {{"clipIds", {"v"}}, {"color", Json::object()}}, "Color Grade (Agent)");
  EXPECT_EQ(types(clip("v")), (std::vector<std::string>{"blur.gaussian", "blur.sharpen"}));
}

}  // namespace
}  // namespace tremvalo::test
