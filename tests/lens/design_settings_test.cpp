// What the recovery filter designs read from the host.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "host/callbacks.h"
#include "lens/recovery_design.h"
#include "xel/properties.h"

namespace xel::lens {
namespace {

std::map<uint32_t, std::vector<uint8_t>> g_properties;
std::vector<std::pair<uint32_t, uint32_t>> g_asked;  // id and size of every read

uint32_t GetProperty(XelHandle, uint32_t id, uint32_t, uint32_t size, void* out) {
  g_asked.emplace_back(id, size);
  const auto it = g_properties.find(id);
  if (it == g_properties.end() || it->second.size() < size) return 1;
  std::memcpy(out, it->second.data(), size);
  return 0;
}
uint32_t QueryProperty(XelHandle, uint32_t id, uint32_t* present) {
  *present = g_properties.count(id) ? 1 : 0;
  return 0;
}

template <class T>
void Set(uint32_t id, const T& value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  g_properties[id] = bytes;
}

TEST(DesignSettings, ReadsTheHostsProperties) {
  host::ImageHandlerTable table{};
  table.getProperty = GetProperty;
  table.queryProperty = QueryProperty;
  (void)host::RegisterCallbacks(table);
  g_properties.clear();
  g_asked.clear();
  int handle = 0;

  RecoveryDesignSettings none = ReadRecoveryDesignSettings(&handle);
  EXPECT_EQ(none.pixelPitchNm, 0u);  // not given: the designs take the request's
  EXPECT_FALSE(none.centreRecordPresent);
  EXPECT_EQ(none.lensParameterTable.size(), kLensParameterTableBytes);

  Set(XEL_PROP_PIXEL_PITCH, uint32_t{4300});
  const uint8_t olpf[8] = {5, 0, 0, 0, 0xDC, 0x05, 0xBC, 0x02};  // mode 5, d1 1500, d2 700
  Set(XEL_PROP_SENSOR_OLPF, olpf);
  Set(XEL_PROP_FACE_GAIN_LIMIT, std::array<uint16_t, 5>{1, 2, 3, 4, 5});
  Set(XEL_PROP_APERTURE_WORD, uint32_t{70});
  Set(XEL_PROP_FRAME_ASPECT, uint32_t{8});
  Set(XEL_PROP_LINE_OFFSET_FLAG, uint32_t{1});
  std::array<int32_t, 8> record{};
  record[6] = 12;  // byte 24
  record[7] = -7;  // byte 28
  Set(XEL_PROP_OPTICAL_CENTRE_RECORD, record);
  std::vector<uint8_t> parameters(kLensParameterTableBytes, 0);
  parameters[200712] = 1;
  g_properties[XEL_PROP_LENS_PARAMETER_TABLE] = parameters;

  const RecoveryDesignSettings s = ReadRecoveryDesignSettings(&handle);
  EXPECT_EQ(s.pixelPitchNm, 4300u);
  EXPECT_EQ(s.olpfMode, 5u);
  EXPECT_EQ(s.olpfD1, 1500);
  EXPECT_EQ(s.olpfD2, 700);
  EXPECT_EQ(s.lensAperture[3], 4);
  EXPECT_EQ(s.aperturePercent, 70u);
  EXPECT_TRUE(s.wideFrame);
  EXPECT_TRUE(s.narrowHalfDiagonal);
  EXPECT_TRUE(s.centreRecordPresent);
  EXPECT_EQ(s.centreRecordX, 12);
  EXPECT_EQ(s.centreRecordY, -7);
  EXPECT_EQ(s.lensParameterTable, parameters);

  // The five words of the optical-centre record are asked for, in order, only with the shift on.
  const std::vector<uint32_t> words = {0x1FF552, 0x1FF553, 0x1FF554, 0x1FF555, 0x1FF556};
  auto wordsAsked = [&] {
    std::vector<uint32_t> asked;
    for (const auto& [id, size] : g_asked)
      if (id >= 0x1FF552 && id <= 0x1FF556 && size == 2) asked.push_back(id);
    return asked;
  };
  EXPECT_TRUE(wordsAsked().empty());
  Set(XEL_PROP_CENTRE_SHIFT_ON, uint32_t{1});
  g_asked.clear();
  (void)ReadRecoveryDesignSettings(&handle);
  EXPECT_EQ(wordsAsked(), words);
  Set(XEL_PROP_CENTRE_SHIFT_ON, uint32_t{0});

  Set(XEL_PROP_CENTRE_RECORD_CANCELLED, uint32_t{1});
  const RecoveryDesignSettings cancelled = ReadRecoveryDesignSettings(&handle);
  EXPECT_TRUE(cancelled.centreRecordPresent);  // the whole-frame grid, centred
  EXPECT_EQ(cancelled.centreRecordX, 0);
  EXPECT_EQ(cancelled.centreRecordY, 0);
  g_properties.clear();
  g_asked.clear();
}

// Without a host the settings are the unknown camera's, its lens traits included: that row limits the
// design's common gain, where all-false traits would not.
TEST(DesignSettings, WithoutAHostTakeTheUnknownCamerasTraits) {
  const RecoveryDesignSettings settings = ReadRecoveryDesignSettings(nullptr);
  EXPECT_EQ(settings.cameraModelIndex, 0u);
  EXPECT_TRUE(settings.camera.commonGainLimit);
}

}  // namespace
}  // namespace xel::lens
