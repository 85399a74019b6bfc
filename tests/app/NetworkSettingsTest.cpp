// MP3.ini's [Network] section: what a load puts in effect for every
// connection, what the settings dialog shows, refuses and writes, and that a
// proxy password keeps the file its owner's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/NetworkSettings.h"
#include "app/SettingsDlgLogic.h"
#include "engine/http/HostLimiter.h"
#include "engine/http/NetworkOptions.h"
#include "tests/app/AppTestUtil.h"

using namespace apptest;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class NetworkSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetNetworkOptions(NetworkOptions{}); }
  vtest::TempHome home;
  RecordingPort port;
};

TEST_F(NetworkSettingsTest, ALoadPutsProxyAndTrustFileInEffectAndAReloadTakesThemBack) {
  ASSERT_TRUE(vtest::WriteFile(Ini(), "[network]\nproxy = http://u:p@10.0.0.1:3128 \nCAFile=certs/home-ca.pem\n"));
  CDownloaderApp app(Quiet(&port));
  NetworkOptions o = GetNetworkOptions();
  EXPECT_EQ(o.proxy, "http://u:p@10.0.0.1:3128");
  // A relative trust file lies beside MP3.ini, wherever the program runs from.
  EXPECT_EQ(o.caFile, home.home() + "/certs/home-ca.pem");

  ASSERT_TRUE(vtest::WriteFile(Ini(), "[Network]\nProxy=none\nCAFile=/etc/my-ca.pem\n"));
  app.LoadSettings();
  o = GetNetworkOptions();
  EXPECT_EQ(o.proxy, "none");
  EXPECT_EQ(o.caFile, "/etc/my-ca.pem");

  // Keys gone: the environment decides again and no file of the user's is trusted.
  ASSERT_TRUE(vtest::WriteFile(Ini(), "[Size]\nBlocks=2\n"));
  app.LoadSettings();
  o = GetNetworkOptions();
  EXPECT_EQ(o.proxy, "");
  EXPECT_EQ(o.caFile, "");
}

TEST_F(NetworkSettingsTest, AProxyUserClosesTheFileAndOtherValuesLeaveItsMode) {
  struct Case {
    const char* text;
    mode_t mode;
  };
  const Case cases[] = {
      {"[Network]\nProxy=http://user:pw@127.0.0.1:3128\n", 0600},
      {"[Network]\nProxy=\"user:pw@proxy:8080\"\n", 0600},  // quoted, no scheme
      {"[Network]\nProxy=http://user@127.0.0.1:3128\n", 0600},  // a user alone is a secret too
      {"[Network]\nProxy=http://127.0.0.1:3128\n", 0644},
      {"[Network]\nProxy=none\n", 0644},
      {"[Other]\nProxy=http://user:pw@127.0.0.1:3128\n", 0644},  // not the proxy setting
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(vtest::WriteFile(Ini(), c.text));
    ::chmod(Ini().c_str(), 0644);
    ASSERT_TRUE(IniWrite(Ini(), "Size", "Blocks", "3"));
    EXPECT_EQ(ModeOf(Ini()), c.mode) << c.text;
  }
}

TEST_F(NetworkSettingsTest, TheDialogShowsAndWritesTheProxyAndTheWriteClosesTheFile) {
  ASSERT_TRUE(vtest::WriteFile(Ini(), "[Network]\nProxy=http://127.0.0.1:3128\n"));
  ::chmod(Ini().c_str(), 0644);
  EXPECT_EQ(LoadSettingsDlg(Ini()).strProxy, "http://127.0.0.1:3128");

  CDownloaderApp app(Quiet(&port));
  SettingsDlgInput in = {};
  in.strProxy = "  http://me:s%40cret@127.0.0.1:3129 ";
  EXPECT_EQ(ConfirmSettingsDlg(Ini(), in, &app), "");
  EXPECT_EQ(IniRead(Ini(), "Network", "Proxy", "", 260), "http://me:s%40cret@127.0.0.1:3129");
  EXPECT_EQ(GetNetworkOptions().proxy, "http://me:s%40cret@127.0.0.1:3129");
  EXPECT_EQ(ModeOf(Ini()), 0600u);
}

TEST_F(NetworkSettingsTest, AProxyThatCannotBeUsedIsRefusedAndNothingIsWritten) {
  for (const char* usable : {"", "none", "NONE", "http://127.0.0.1:3128", "proxy.example:8080",
                             "http://u:p@[::1]:3128", "http://proxy.example"})
    EXPECT_EQ(CNetworkSettings::CheckProxy(usable), "") << usable;

  CDownloaderApp app(Quiet(&port));
  for (const char* unusable : {"socks5://127.0.0.1:1080", "https://proxy.example:443", "http://", "http://a b:1",
                               "http://host:99999"}) {
    SettingsDlgInput in = {};
    in.strProxy = unusable;
    EXPECT_EQ(ConfirmSettingsDlg(Ini(), in, &app), T(txt::kProxyUnusable)) << unusable;
  }
  EXPECT_EQ(vtest::ReadFile(Ini()), "");
}

TEST_F(NetworkSettingsTest, AnHttpsLinkIsTakenAsAnHttpOneIs) {
  CDownloaderApp app(Quiet(&port));
  EXPECT_EQ(app.UseLink("a", "ftp://h/a.mp3"), -3);
  EXPECT_EQ(app.UseLink("a", "httpx://h/a.mp3"), -3);
  EXPECT_EQ(app.UseLink("a", "HTTPS://h:8443/a.mp3"), 0);
  TaskEntry e{};
  ASSERT_TRUE(app.ReadEntry("a", e));
  EXPECT_EQ(Text(e.m_szAddress, sizeof e.m_szAddress), "HTTPS://h:8443/a.mp3");
}

}  // namespace

TEST_F(NetworkSettingsTest, TheDialogShowsChecksAndWritesTheConnectionsPerHost) {
  for (const auto& [stored, shown] : {std::pair{"", "6"}, std::pair{"HostConnections=3\n", "3"},
                                      std::pair{"HostConnections=40\n", "16"}, std::pair{"HostConnections=0\n", "1"},
                                      std::pair{"HostConnections=many\n", "6"}}) {
    ASSERT_TRUE(vtest::WriteFile(Ini(), std::string("[Speed]\n") + stored));
    EXPECT_EQ(LoadSettingsDlg(Ini()).strHostConnections, shown) << stored;
  }
  ASSERT_TRUE(vtest::WriteFile(Ini(), ""));
  CDownloaderApp app(Quiet(&port));
  for (const char* refused : {"0", "17", "x", "2.5", "-1"}) {
    SettingsDlgInput in = {};
    in.strHostConnections = refused;
    EXPECT_EQ(ConfirmSettingsDlg(Ini(), in, &app), T(txt::kHostConnectionsOutOfRange)) << refused;
  }
  EXPECT_EQ(vtest::ReadFile(Ini()), "");
  SettingsDlgInput in = {};
  in.strHostConnections = " 16 ";
  EXPECT_EQ(ConfirmSettingsDlg(Ini(), in, &app), "");
  EXPECT_EQ(IniRead(Ini(), "Speed", "HostConnections", "", 10), "16");
  EXPECT_EQ(HostLimiter::Instance().Ceiling(), 16);
  HostLimiter::Instance().SetCeiling(HostLimiter::kDefaultLimit);
}
