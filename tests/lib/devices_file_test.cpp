// The shop's devices file: what it may say, every fault it can have, and
// which file is in force.
#include "lib/devices_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/settings_files.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;

TEST(DevicesFile, ReadsEveryKindAndLink) {
  const Result<std::vector<DeviceConfig>> read = parse_devices(R"({"devices":[
    {"name":"Kitchen","kind":"receipt","link":"tcp://192.168.1.50:9100"},
    {"name":"مطبخ","kind":"receipt","link":"tcp://printer-2.shop","default":true},
    {"name":"Labels","kind":"label","link":"tcp://[fe80::1]:6101","languages":["zpl"]},
    {"name":"Counter","kind":"receipt","link":"usb:/dev/usb/lp0"},
    {"name":"Queue","kind":"label","link":"spooler:Zebra Raw"},
    {"name":"Scale","kind":"scale","link":"serial:COM10","baud":9600,"framing":"7E1","protocol":"x"},
    {"name":"Pole","kind":"display","link":"printer:Counter","code_page":1256},
    {"name":"Pole 2","kind":"display","link":"printer:EPSON TM-T20"}
  ]})");
  ASSERT_TRUE(read) << read.error().detail;
  const std::vector<DeviceConfig>& d = *read;
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(d[0].address, DeviceAddress(TcpAddress{"192.168.1.50", 9100}));
  EXPECT_EQ(d[1].name, "مطبخ");
  EXPECT_TRUE(d[1].is_default);
  EXPECT_EQ(d[1].address, DeviceAddress(TcpAddress{"printer-2.shop", 9100}));
  EXPECT_EQ(d[2].kind, DeviceKind::label);
  EXPECT_EQ(d[2].address, DeviceAddress(TcpAddress{"fe80::1", 6101}));
  EXPECT_EQ(d[2].options.dump(), R"({"languages":["zpl"]})");
  EXPECT_EQ(d[3].address, DeviceAddress(UsbPrinterAddress{"/dev/usb/lp0"}));
  EXPECT_EQ(d[4].address, DeviceAddress(SpoolerAddress{"Zebra Raw"}));
  EXPECT_EQ(d[5].address, DeviceAddress(SerialAddress{"COM10", 9600, 7, Parity::even, 1}));
  // The line's settings are the link's, not options.
  EXPECT_EQ(d[5].options.dump(), R"({"protocol":"x"})");
  EXPECT_EQ(d[5].link, "serial:COM10");
  // A display on a receipt printer's display port: one of the file's, or a
  // queue of the system's.
  EXPECT_EQ(d[6].address, DeviceAddress(PrinterPortAddress{"Counter"}));
  EXPECT_EQ(d[6].options.dump(), R"({"code_page":1256})");
  EXPECT_EQ(d[7].address, DeviceAddress(PrinterPortAddress{"EPSON TM-T20"}));
}

TEST(DevicesFile, AnyFaultMakesTheWholeFileUnreadableAndSaysWhich) {
  const auto one = [](const std::string& device) { return R"({"devices":[)" + device + "]}"; };
  const struct {
    std::string text;
    std::string detail;
  } cases[] = {
      {"", "not a JSON object"},
      {R"({"devices":[],})", "not a JSON object"},
      {R"({"devices":{}})", "no \"devices\" list"},
      {one("1"), "device 1: not an object"},
      {one(R"({"kind":"receipt","link":"tcp://a"})"), "device 1: no \"name\""},
      {one(R"({"name":" A","kind":"receipt","link":"tcp://a"})"),
       "device 1: a name that is not 1 to 64 characters without spaces at its ends"},
      {one(R"({"name":"A\u0007","kind":"receipt","link":"tcp://a"})"),
       "device 1: a name that is not 1 to 64 characters without spaces at its ends"},
      {one(R"({"name":"A","kind":"printer","link":"tcp://a"})"),
       "device 1: no such kind \"printer\""},
      {one(R"({"name":"A","kind":"receipt"})"), "device 1: no \"link\""},
      {one(R"({"name":"A","kind":"receipt","link":"http://a"})"),
       "device 1: a link that is not tcp://, serial:, usb:, spooler: or printer:"},
      {one(R"({"name":"A","kind":"receipt","link":"printer:B"})"),
       "device 1: a printer: link is a display's, on a receipt printer's display port"},
      {one(R"({"name":"A","kind":"display","link":"printer:"})"),
       "device 1: a printer link with a name that is not 1 to 64 characters without spaces at "
       "its ends"},
      {one(R"({"name":"A","kind":"display","link":"printer: B"})"),
       "device 1: a printer link with a name that is not 1 to 64 characters without spaces at "
       "its ends"},
      {one(R"({"name":"A","kind":"display","link":"printer:L"},{"name":"L","kind":"label","link":"tcp://b"})"),
       "device 1: the printer of its link, L, is a label, not a receipt printer"},
      {one(R"({"name":"A","kind":"display","link":"printer:A"})"),
       "device 1: the printer of its link, A, is a display, not a receipt printer"},
      {one(R"({"name":"A","kind":"receipt","link":"tcp://a:0"})"),
       "device 1: a TCP port that is not 1 to 65535"},
      {one(R"({"name":"A","kind":"receipt","link":"tcp://a:9100/x"})"),
       "device 1: a TCP port that is not 1 to 65535"},
      {one(R"({"name":"A","kind":"receipt","link":"tcp://user@a"})"),
       "device 1: a host name with the character '@'"},
      {one(R"({"name":"A","kind":"receipt","link":"tcp://fe80::1"})"),
       "device 1: a TCP port that is not 1 to 65535"},
      {one(R"({"name":"A","kind":"scale","link":"serial:COM1","baud":9601})"),
       "device 1: a \"baud\" that is not one of 1200 to 115200"},
      {one(R"({"name":"A","kind":"scale","link":"serial:COM1","framing":"8X1"})"),
       "device 1: a \"framing\" that is not like \"8N1\" or \"7E1\""},
      {one(R"({"name":"A","kind":"receipt","link":"usb:lp0"})"),
       "device 1: a USB link that is not a device path"},
      {one(R"({"name":"A","kind":"scale","link":"serial:COM1","default":true})"),
       "device 1: only a receipt printer can be the default"},
      {one(R"({"name":"A","kind":"receipt","link":"tcp://a"},{"name":"A","kind":"label","link":"tcp://b"})"),
       "device 2: a second device named A"},
      {one(R"({"name":"A","kind":"receipt","link":"tcp://a","default":true},{"name":"B","kind":"receipt","link":"tcp://b","default":true})"),
       "device 2: a second default printer"},
  };
  for (const auto& c : cases) {
    const Result<std::vector<DeviceConfig>> read = parse_devices(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.code(), Code::unreadable);
    EXPECT_EQ(read.error().detail, c.detail) << c.text;
  }
}

// The file in force, through the system's own folders: the user's file
// wins as a whole, else the machine's preset.
class DevicesFileInForce : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tevara-devices-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    ::setenv("XDG_CONFIG_HOME", (root_ / "user").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "machine").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  fs::path user_file() { return root_ / "user/app.tevara.desktop/devices.json"; }
  fs::path machine_file() { return root_ / "machine/app.tevara.desktop/devices.json"; }
  DevicesRead read() {
    Result<fs::path> config = config_path(files_);
    EXPECT_TRUE(config);
    return read_devices(files_, *config);
  }

  platform::OsSettingsFiles files_;
  fs::path root_;
};

TEST_F(DevicesFileInForce, TheUsersFileWinsOverTheMachinesAndADamagedOneIsNotUsed) {
  EXPECT_FALSE(read().path);
  const std::string kitchen =
      R"({"devices":[{"name":"Kitchen","kind":"receipt","link":"tcp://k"}]})";
  const std::string labels = R"({"devices":[{"name":"Labels","kind":"label","link":"tcp://l"}]})";
  write(machine_file(), kitchen);
  DevicesRead in_force = read();
  EXPECT_EQ(in_force.path, machine_file());
  EXPECT_TRUE(in_force.machine);
  ASSERT_EQ(in_force.devices.size(), 1u);
  EXPECT_EQ(in_force.devices[0].name, "Kitchen");

  write(user_file(), labels);
  in_force = read();
  EXPECT_EQ(in_force.path, user_file());
  EXPECT_FALSE(in_force.machine);
  ASSERT_EQ(in_force.devices.size(), 1u);
  EXPECT_EQ(in_force.devices[0].name, "Labels");

  // A damaged user file: no devices, and not the machine's either.
  write(user_file(), labels + ",");
  in_force = read();
  EXPECT_EQ(in_force.path, user_file());
  EXPECT_TRUE(in_force.devices.empty());
  EXPECT_EQ(in_force.unreadable, "not a JSON object");
}

}  // namespace
}  // namespace tevara
