// The channel table: which samples of a host image record a channel names.
#include "host/host_image_record.h"

#include <gtest/gtest.h>

namespace xel::host {
namespace {

// Checks how a pixel format and a layout turn into channel pointers, first one channel at a time
// from a table, then for a whole set of channels named by a bit mask. The second test changes one
// field of a valid record at a time and puts it back before the next, so each refusal has a single
// cause.
TEST(ChannelTable, PicksPlanesOrSamplesByFormatAndLayout) {
  uint8_t p[4][8];
  XelHostImageRecord record{};
  for (int i = 0; i < 4; ++i) record.planes[i] = p[i];
  record.bitsPerSample = 16;
  const uint8_t* none = nullptr;
  struct Case {
    int32_t format;
    uint32_t layout;
    const uint8_t* expected[4];
  };
  // With 16-bit samples, neighbouring interleaved channels lie 2 bytes apart. Layout 1 takes a
  // plane per channel and layout 2 takes steps within plane 0; format 3 is format 2 with channels
  // 0 and 2 exchanged. Formats 1 and 12 give plane 0 for every channel, even with layouts 7 and 9.
  const Case cases[] = {
      {1, 7, {p[0], p[0], p[0], p[0]}},         {2, 1, {p[0], p[1], p[2], none}},
      {2, 2, {p[0], p[0] + 2, p[0] + 4, none}}, {3, 1, {p[2], p[1], p[0], none}},
      {3, 2, {p[0] + 4, p[0] + 2, p[0], none}}, {3, 3, {none, none, none, none}},
      {4, 1, {none, none, none, p[0]}},         {4, 2, {none, none, none, none}},
      {5, 1, {p[0], p[1], p[2], p[3]}},         {5, 2, {p[0], p[0] + 2, p[0] + 4, p[0] + 6}},
      {8, 1, {p[0], p[0], p[0], p[0]}},         {8, 2, {none, none, none, none}},
      {12, 9, {p[0], p[0], p[0], p[0]}},        {13, 1, {none, none, none, none}},
      {0, 1, {none, none, none, none}},
  };
  for (const Case& c : cases) {
    record.pixelFormat = c.format;
    record.layout = c.layout;
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_EQ(GetChannelPointer(record, channel), c.expected[channel])
          << "format " << c.format << " layout " << c.layout << " channel " << channel;
  }
}

TEST(ChannelTable, ChannelsOfAnImageAreCheckedOnce) {
  uint16_t samples[4][12] = {};
  XelHostImageRecord record{};
  record.width = 3;
  record.height = 2;
  record.rowStride = 8;  // one sample of padding
  record.pixelFormat = 2;
  record.layout = 1;
  record.bitsPerSample = 16;
  for (int i = 0; i < 3; ++i) record.planes[i] = samples[i];
  HostChannels channels;
  ASSERT_EQ(GetHostChannels(&record, 0b0111, &channels), Status::kOk);
  // The stride is in bytes: 8 bytes are 4 samples, so row 1 starts at sample 4 although the width
  // is 3.
  EXPECT_EQ(channels.channel[1].row(1), samples[1] + 4);
  EXPECT_EQ(GetHostChannels(&record, 0b1000, &channels), Status::kInvalidArgument);  // format 2 has no channel 3
  record.bitsPerSample = 8;
  EXPECT_EQ(GetHostChannels(&record, 0b0001, &channels), Status::kInvalidArgument);
  record.bitsPerSample = 16;
  // Three samples of 2 bytes need 6 bytes, so a stride of 4 is refused.
  record.rowStride = 4;  // shorter than a row
  EXPECT_EQ(GetHostChannels(&record, 0b0001, &channels), Status::kInvalidArgument);
  record.rowStride = 8;
  record.layout = 2;  // interleaved colours make no plane view; a one-plane format is the same either way
  EXPECT_EQ(GetHostChannels(&record, 0b0001, &channels), Status::kInvalidArgument);
  record.pixelFormat = 1;
  ASSERT_EQ(GetHostChannels(&record, 0b1111, &channels), Status::kOk);
  EXPECT_EQ(channels.channel[3].row(0), samples[0]);
}

}  // namespace
}  // namespace xel::host
