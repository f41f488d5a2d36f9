// The frame pump reading its sources ahead: whatever order the requests
// come in (stepping on, skipping within what was read ahead, going back,
// jumping far), each answers with the frame of its own time.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/FramePump.h"
#include "platform/media/IoFixtures.h"

namespace tremvalo::testing {
namespace {

int numberOf(const VideoFrame& f) {
  const int x = f.width / 2, y = f.height / 2;
  if (f.format == PixelFormat::rgba16) return frameNumberOfGrey(f.pixel<uint16_t>(x, y)[0] >> 8);
  return frameNumberOfGrey(f.pixel<uint8_t>(x, y)[0]);
}

TEST(ComposeFramePump, ReadAheadAnswersEveryRequestWithItsOwnFrame) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 40);
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset);
  auto shared = std::make_shared<const Asset>(*asset);
  auto composition = std::make_shared<Composition>();
  CompositionTrack* video = composition->addTrack(TrackKind::video);
  ASSERT_TRUE(video->insertTimeRange({MediaTime::zero(), MediaTime(40, 30)}, shared,
                                     shared->firstTrack(TrackKind::video)->streamIndex, MediaTime::zero()));
  auto videoComposition = std::make_shared<VideoComposition>(VideoComposition::withPropertiesOf(*composition));

  compose::FramePump pump(composition, videoComposition);
  pump.setReadAhead(MediaTime(1, 30), 4);
  // On, on, skipping ahead inside the read-ahead, back, a far jump, the
  // last frames (nothing to read past them), back by one.
  const int order[] = {0, 1, 2, 3, 6, 7, 2, 3, 4, 30, 31, 32, 38, 39, 38, 0};
  for (int k : order) {
    SCOPED_TRACE(k);
    auto request = pump.request(MediaTime(k, 30));
    ASSERT_TRUE(request) << request.error().message;
    const CompositorOutcome outcome = (*request)->wait();
    ASSERT_EQ(outcome.status, CompositorOutcome::Status::composed);
    EXPECT_EQ(numberOf(*outcome.frame), k);
  }
  // Read-ahead off: still the right frames, as a seeking driver asks.
  pump.setReadAhead(MediaTime::invalid(), 0);
  for (int k : {10, 11, 5}) {
    auto request = pump.request(MediaTime(k, 30));
    ASSERT_TRUE(request);
    EXPECT_EQ(numberOf(*(*request)->wait().frame), k);
  }
  // Frames still being read ahead when the pump goes are let go with it.
  pump.setReadAhead(MediaTime(1, 30), 8);
  ASSERT_TRUE(pump.request(MediaTime(12, 30)));
}

}  // namespace
}  // namespace tremvalo::testing
