/*
 * Tests the SMC reading layer against the scripted device. It covers the request records sent for
 * key reads, the key-information cache, and decoding of each data type into numbers and strings.
 * It also covers walking the key index, the fan and CPU temperature readers, and the sysfs
 * temperature and fan sensors. One scripted device lives for the whole process, and each test
 * resets its table and clears the key-info cache so reads from an earlier test cannot leak in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "core/monitor/smc.h"
#include "core/monitor/smc_keys.h"
#include "platform/hardware_sensors.h"
#include "scripted_smc_device.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

using test::ScriptedSMCDevice;

// One device for the whole process: SMC::shared() opens once and keeps it.
ScriptedSMCDevice& device() {
  static auto instance = std::make_shared<ScriptedSMCDevice>();
  return *instance;
}

class SMCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This aliasing shared_ptr has an empty owner: it points at the static device but owns
    // nothing. Handing out copies of it can therefore never delete the instance.
    static std::shared_ptr<ScriptedSMCDevice> shared(std::shared_ptr<ScriptedSMCDevice>{}, &device());
    platform::setSMCDeviceFactory([] { return std::shared_ptr<platform::SMCDevice>(shared); });
    // The device table and the cache are cleared together, so cached key information cannot
    // describe keys the reset device no longer has.
    device().reset();
    SMCClearKeyInfoCache();
  }
  void TearDown() override { platform::setSMCDeviceFactory(nullptr); }
};

// Reads a native-order 32-bit field from a recorded request at a byte offset, for comparing packed
// keys, sizes and indexes.
std::uint32_t word(const std::array<std::uint8_t, 80>& raw, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, raw.data() + offset, 4);
  return value;
}

TEST_F(SMCTest, ReadKeySendsKeyInfoThenReadBytesRecords) {
  // sp78 bytes 0x2D 0x80 form 0x2D80 = 11648, and 11648 / 256 = 45.5.
  device().set("TC0P", "sp78", {0x2D, 0x80});
  SMCVal_t val{};
  ASSERT_EQ(SMCOpen(), platform::kSMCSuccess);
  ASSERT_EQ(SMCReadKey("TC0P", &val), platform::kSMCSuccess);
  SMCClose();
  EXPECT_STREQ(val.key, "TC0P");
  EXPECT_STREQ(val.dataType, "sp78");
  EXPECT_EQ(val.dataSize, 2u);
  EXPECT_FLOAT_EQ(SMCGetSP78(val), 45.5f);

  auto sent = device().sent();
  // Exactly two records are expected: key information first, then read-bytes carrying the size
  // that the first reply returned.
  ASSERT_EQ(sent.size(), 2u);
  // Key packed with its first character in the most significant byte, native order.
  EXPECT_EQ(word(sent[0], 0), 0x54433050u);
  EXPECT_EQ(sent[0][0], 0x50);  // 'P' in the lowest byte on a little-endian machine
  // Byte 42 holds the command that the scripted device switches on.
  EXPECT_EQ(sent[0][42], kSMCCmdReadKeyInfo);
  EXPECT_EQ(word(sent[1], 28), 2u);  // keyInfo.dataSize
  EXPECT_EQ(sent[1][42], kSMCCmdReadBytes);
  // Besides key, size and command, these bytes of the read-bytes record must stay zero.
  for (std::size_t i : {4u, 10u, 12u, 36u, 38u, 40u, 41u, 43u}) EXPECT_EQ(sent[1][i], 0) << i;
}

TEST_F(SMCTest, KeyInformationIsCachedForAHundredKeys) {
  ASSERT_EQ(SMCOpen(), platform::kSMCSuccess);
  SMCVal_t val{};
  // 101 distinct keys are read against a cache that holds at most 100 entries.
  for (int i = 0; i < 101; ++i) {
    char key[5];
    std::snprintf(key, sizeof key, "K%03d", i);
    device().set(key, "ui8 ", {1});
    ASSERT_EQ(SMCReadKey(key, &val), platform::kSMCSuccess);
  }
  EXPECT_EQ(SMCKeyInfoCacheCount(), 100u);
  const std::size_t before = device().sent().size();
  // K000 is still cached after K100 was read, so a full cache keeps its first 100 keys rather than
  // evicting old ones; K100 costs two records, information and bytes.
  SMCReadKey("K000", &val);  // cached: one read-bytes record only
  EXPECT_EQ(device().sent().size(), before + 1);
  SMCReadKey("K100", &val);  // not cached: information asked again
  EXPECT_EQ(device().sent().size(), before + 3);
  SMCClose();
}

TEST_F(SMCTest, FloatFromValueDecodesEachSupportedType) {
  float f = 1234.5f;
  std::vector<std::uint8_t> fltBytes(4);
  std::memcpy(fltBytes.data(), &f, 4);
  struct Case {
    const char* type;
    std::vector<std::uint8_t> bytes;
    float expected;
  } cases[] = {
      {"fpe2", {0x1F, 0x40}, 2000.0f}, {"flt ", fltBytes, 1234.5f},  {"ui16", {0x01, 0x02}, 258.0f},
      {"ui8 ", {0x07}, 7.0f},          {"ui16", {0x01}, -1.0f},      {"sp78", {0x2D, 0x80}, -1.0f},
      {"fpe2", {0x1F, 0x43}, 2000.75f},
  };
  for (const auto& c : cases) {
    SMCVal_t val{};
    std::memcpy(val.dataType, c.type, 5);
    val.dataSize = static_cast<std::uint32_t>(c.bytes.size());
    std::memcpy(val.bytes, c.bytes.data(), c.bytes.size());
    EXPECT_FLOAT_EQ(SMCFloatFromVal(val), c.expected) << c.type;
  }
  SMCVal_t empty{};
  std::memcpy(empty.dataType, "ui8 ", 5);
  // A value with dataSize 0 gives -1, even for a supported type.
  EXPECT_EQ(SMCFloatFromVal(empty), -1.0f);
}

TEST_F(SMCTest, ByteHelpers) {
  const char bytes[] = {'\x01', '\x80'};
  // Bytes combine big-endian: 0x01 << 8 | 0x80 = 0x0180.
  EXPECT_EQ(_strtoul(bytes, 2, 10), 0x0180u);
  EXPECT_EQ(_strtoul(bytes, 2, 16), 0x0100u + 0xFFFFFF80u);  // the second byte sign-extended
  char text[5];
  // _ultostr reverses smcFourCC, so a four-character key survives the round trip.
  _ultostr(text, smcFourCC("F0Ac"));
  EXPECT_STREQ(text, "F0Ac");
}

TEST_F(SMCTest, GetValueDecodesTheTypeTable) {
  float f = -3.25f;
  std::vector<std::uint8_t> fltBytes(4);
  std::memcpy(fltBytes.data(), &f, 4);
  struct Case {
    const char* key;
    const char* type;
    std::vector<std::uint8_t> bytes;
    std::optional<double> expected;
  } cases[] = {
      {"A001", "ui8 ", {0x2A}, 42.0},
      {"A002", "ui16", {0x12, 0x34}, 0x1234},
      {"A003", "ui32", {0x01, 0x02, 0x03, 0x04}, 0x01020304},
      {"A004", "sp1e", {0x40, 0x00}, 1.0},
      {"A005", "sp3c", {0x10, 0x00}, 1.0},
      {"A006", "sp5b", {0x08, 0x00}, 1.0},
      {"A007", "sp5a", {0x04, 0x00}, 1.0},
      {"A008", "sp78", {0x2D, 0x80}, 45.5},
      {"A009", "sp87", {0x01, 0x40}, 2.5},
      {"A010", "sp96", {0x00, 0xC0}, 3.0},
      {"A011", "spb4", {0x00, 0x18}, 1.5},
      {"A012", "spf0", {0x00, 0x63}, 99.0},
      {"A013", "flt ", fltBytes, -3.25},
      {"A014", "fpe2", {0x1F, 0x40}, 2000.0},
      {"A015", "sp69", {0x01, 0x00}, std::nullopt},  // 9 fraction bits: not decoded
      {"A016", "ui16", {0x00, 0x00}, std::nullopt},  // all zero
      {"F0Md", "ui8 ", {0x00}, 0.0},                 // all zero, but a mode key
      {"FS! ", "ui16", {0x00, 0x00}, 0.0},
  };
  for (const auto& c : cases) device().set(c.key, c.type, c.bytes);
  for (const auto& c : cases) EXPECT_EQ(SMC::shared().getValue(c.key), c.expected) << c.key;
  // Keys shorter or longer than four characters, and keys the device lacks, all give nullopt.
  EXPECT_EQ(SMC::shared().getValue("TC0"), std::nullopt);
  EXPECT_EQ(SMC::shared().getValue("TC0PX"), std::nullopt);
  EXPECT_EQ(SMC::shared().getValue("NONE"), std::nullopt);
}

TEST_F(SMCTest, StringValueReadsFanDescriptorsOnly) {
  // A {fds value is 16 bytes, with the name in the 12 bytes from offset 4. The name is returned
  // with its trailing spaces kept.
  std::vector<std::uint8_t> descriptor(16, 0);
  const char* name = "Left Fan    ";
  std::memcpy(descriptor.data() + 4, name, 12);
  device().set("F0ID", "{fds", descriptor);
  device().set("F0Ac", "fpe2", {0x1F, 0x40});
  EXPECT_EQ(SMC::shared().getStringValue("F0ID"), std::string("Left Fan    "));
  testing::internal::CaptureStdout();
  // Any other type gives nullopt and prints the unsupported-type line shown.
  EXPECT_EQ(SMC::shared().getStringValue("F0Ac"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported data type fpe2 for key: F0Ac\n");
}

TEST_F(SMCTest, AllKeysWalksTheIndex) {
  // The big-endian ui32 count of 3 in #KEY bounds the index walk, and keys come back in insertion
  // order.
  device().set("#KEY", "ui32", {0, 0, 0, 3});
  device().set("TC0P", "sp78", {0x2D, 0x80});
  device().set("FNum", "ui8 ", {1});
  EXPECT_EQ(SMC::shared().getAllKeys(), (std::vector<std::string>{"#KEY", "TC0P", "FNum"}));
  auto sent = device().sent();
  std::vector<std::uint32_t> indexes;
  for (const auto& raw : sent) {
    // Offset 44 carries the requested index, here expected to be 0, 1 and 2 in turn.
    if (raw[42] == kSMCCmdReadIndex) indexes.push_back(word(raw, 44));
  }
  EXPECT_EQ(indexes, (std::vector<std::uint32_t>{0, 1, 2}));

  // After the reset there is no #KEY, so the walk returns nothing and prints an error.
  device().reset();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SMC::shared().getAllKeys().empty());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR no keys count found"), std::string::npos);
}

TEST_F(SMCTest, UniversalTemperatureSkipsHotReadingsThenAverages) {
  // In the first group of keys, readings of 110 or more are skipped, so only TC0E's 51 counts.
  device().set("TC0D", "sp78", {120, 0});  // not below 110: skipped
  device().set("TC0E", "sp78", {51, 0});
  EXPECT_DOUBLE_EQ(getUniversalCPUTemperature(), 51.0);

  device().reset();
  // With only these keys set, readings from 10 to 120 inclusive are averaged: (40 + 60 + 120) / 3.
  device().set("Tp0T", "sp78", {40, 0});
  device().set("Te0S", "sp78", {60, 0});
  device().set("Tf04", "sp78", {5, 0});     // below 10: left out
  device().set("Tp01", "sp78", {121, 0});   // above 120: left out
  device().set("Tp0X", "sp78", {120, 0});   // 120 counts
  // The captured output is discarded; it only keeps the readers' printing out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_DOUBLE_EQ(getUniversalCPUTemperature(), (40.0 + 60.0 + 120.0) / 3);
  device().reset();
  // With no temperature keys at all, the result is -1.
  EXPECT_DOUBLE_EQ(getUniversalCPUTemperature(), -1.0);
  testing::internal::GetCapturedStdout();
}

TEST_F(SMCTest, FansUseOneCharacterPerIndex) {
  // Eleven fans are declared. Index 10 is written as the single character A, so the reader asks
  // for FAAc, not F10Ac.
  device().set("FNum", "ui8 ", {11});
  for (const char c : std::string("0123456789A")) {
    device().set(std::string("F") + c + "Ac", "fpe2", {0x1F, 0x40});
    device().set(std::string("F") + c + "Mn", "fpe2", {0x0F, 0xA0});
    device().set(std::string("F") + c + "Mx", "ui16", {0x17, 0x70});
  }
  auto fans = GetFans();
  ASSERT_TRUE(fans);
  ASSERT_EQ(fans->size(), 11u);
  // fpe2 0x1F40 = 8000 / 4 = 2000 and 0x0FA0 = 4000 / 4 = 1000, while ui16 0x1770 = 6000.
  EXPECT_FLOAT_EQ((*fans)[10].actualSpeed, 2000.0f);
  EXPECT_FLOAT_EQ((*fans)[10].minimumSpeed, 1000.0f);
  EXPECT_FLOAT_EQ((*fans)[10].maximumSpeed, 6000.0f);
  bool askedForA = false;
  for (const auto& raw : device().sent()) askedForA = askedForA || word(raw, 0) == smcFourCC("FAAc");
  EXPECT_TRUE(askedForA);
}

TEST_F(SMCTest, IntelTemperatureNeedsAnSp78Reading) {
  device().set("TC0P", "sp78", {0x2D, 0x80});
  EXPECT_FLOAT_EQ(GetCPUTemperature(), 45.5f);
  device().set("TC0P", "ui16", {0x2D, 0x80});
  // The cache is cleared so the reader sees the new ui16 type instead of the cached sp78
  // information.
  SMCClearKeyInfoCache();
  EXPECT_FLOAT_EQ(GetCPUTemperature(), -1.0f);
}

TEST(SMCWithoutDevice, ReadersGiveSentinels) {
  // With no factory, each reader prints the no-SMC line once per call and returns its sentinel: -1
  // for temperature and an empty result for fans.
  platform::setSMCDeviceFactory(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FLOAT_EQ(GetCPUTemperature(), -1.0f);
  EXPECT_FALSE(GetFans());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: no SMC found\nError: no SMC found\n");
  EXPECT_FALSE(platform::smcDeviceAvailable());
}

TEST(TemperatureSensors, HwmonAndThermalZonesByLabel) {
  test::TempDir sys;
  sys.writeFile("class/hwmon/hwmon0/name", "coretemp\n");
  sys.writeFile("class/hwmon/hwmon0/temp1_input", "54000\n");
  sys.writeFile("class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  sys.writeFile("class/hwmon/hwmon0/temp2_input", "48500\n");
  sys.writeFile("class/hwmon/hwmon0/temp2_label", "Core 0\n");
  sys.writeFile("class/hwmon/hwmon0/temp3_input", "garbage");
  sys.writeFile("class/hwmon/hwmon1/name", "nvme\n");
  sys.writeFile("class/hwmon/hwmon1/temp1_input", "39850\n");
  sys.writeFile("class/hwmon/hwmon1/fan1_input", "1800\n");
  sys.writeFile("class/hwmon/hwmon1/fan1_max", "5000\n");
  sys.writeFile("class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  sys.writeFile("class/thermal/thermal_zone0/temp", "55000\n");
  sys.writeFile("class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
  sys.writeFile("class/thermal/thermal_zone1/temp", "56000\n");

  // A sensor name joins the hwmon name with the label, or with tempN when there is no label.
  // Millidegrees are divided by 1000, so 39850 becomes 39.85. An unparsable input is dropped, and
  // a repeated thermal-zone type gets " #2".
  auto sensors = platform::readTemperatureSensors(sys.path());
  EXPECT_EQ(sensors, (std::map<std::string, double>{{"coretemp Package id 0", 54.0},
                                                    {"coretemp Core 0", 48.5},
                                                    {"nvme temp1", 39.85},
                                                    {"x86_pkg_temp", 55.0},
                                                    {"x86_pkg_temp #2", 56.0}}));
  // Only hwmon1 has a fan, and with no fan1_min file its minimum stays empty.
  auto fans = platform::readFanSensors(sys.path());
  ASSERT_EQ(fans.size(), 1u);
  EXPECT_EQ(fans[0].name, "nvme fan1");
  EXPECT_EQ(fans[0].actualSpeed, 1800);
  EXPECT_EQ(fans[0].maximumSpeed, 5000);
  EXPECT_FALSE(fans[0].minimumSpeed);
  // A root without the expected directories yields an empty map rather than an error.
  EXPECT_TRUE(platform::readTemperatureSensors(sys.path() + "/missing").empty());
}

TEST(TemperatureSensors, CPUTemperatureChoosesClustersThenDieThenPackage) {
  // Cluster sensors win over tdie, and tdie wins over the package; within a group the highest
  // reading is taken. Sensors that match no group give 0.
  EXPECT_FLOAT_EQ(cpuTemperatureFromSensors({{"pACC MTR Temp Sensor0", 50}, {"eACC MTR Temp Sensor1", 61},
                                             {"PMU tdie1", 90}}),
                  61.0f);
  EXPECT_FLOAT_EQ(cpuTemperatureFromSensors({{"PMU tdie1", 44}, {"PMU tdie2", 47}, {"gas gauge", 99}}), 47.0f);
  EXPECT_FLOAT_EQ(cpuTemperatureFromSensors({{"coretemp Package id 0", 52}, {"nvme temp1", 70}}), 52.0f);
  EXPECT_FLOAT_EQ(cpuTemperatureFromSensors({{"nvme temp1", 70}}), 0.0f);
}

// An AMD processor as k10temp lays it out in sysfs: Tctl (the fan control value, with
// an offset on some models), Tdie (the die) and one sensor per core complex.
TEST(TemperatureSensors, AMDDieTemperatureBeforeTheControlValue) {
  test::TempDir sys;
  sys.writeFile("class/hwmon/hwmon2/name", "k10temp\n");
  for (auto [k, label, milli] : {std::tuple{1, "Tctl", "72250"}, {2, "Tdie", "45250"}, {3, "Tccd1", "47000"}}) {
    sys.writeFile("class/hwmon/hwmon2/temp" + std::to_string(k) + "_label", std::string(label) + "\n");
    sys.writeFile("class/hwmon/hwmon2/temp" + std::to_string(k) + "_input", std::string(milli) + "\n");
  }
  // Tdie's 45250 millidegrees is chosen over both Tctl and Tccd1, giving 45.25.
  EXPECT_FLOAT_EQ(cpuTemperatureFromSensors(platform::readTemperatureSensors(sys.path())), 45.25f);

  // Tctl is used only when no Tdie exists. With two Tdie sensors the higher one wins, and zenpower
  // names are handled like k10temp.
  const std::vector<std::pair<std::map<std::string, double>, float>> cases = {
      {{{"k10temp Tctl", 60}}, 60.0f},                               // no Tdie: the control value
      {{{"k10temp Tctl", 80}, {"k10temp Tdie", 53}, {"k10temp Tdie #2", 55}}, 55.0f},  // two sockets
      {{{"zenpower Tctl", 75}, {"zenpower Tdie", 48}}, 48.0f},
  };
  for (const auto& [sensors, expected] : cases) EXPECT_FLOAT_EQ(cpuTemperatureFromSensors(sensors), expected);
}

}  // namespace
}  // namespace tw
