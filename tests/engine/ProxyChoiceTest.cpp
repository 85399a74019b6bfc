#include "engine/http/ProxyChoice.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/http/NetworkOptions.h"

namespace {

// A private environment, so the tests neither read nor change the process's.
struct Env {
  std::map<std::string, std::string> vars;
  EnvLookup Lookup() const {
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};

ProxyChoice Choose(const std::string& url, const Env& env, const std::string& configured = "") {
  return ChooseProxyWith(url, configured, env.Lookup());
}

TEST(ProxyChoice, SchemeVariablesAsCurlReadsThem) {
  Env env;
  env.vars["http_proxy"] = "http://plain.test:3128";
  env.vars["https_proxy"] = "tls.test:8080";
  ProxyChoice p = Choose("http://music.test/a.mp3", env);
  ASSERT_FALSE(p.direct);
  EXPECT_EQ(p.HostPort(), "plain.test:3128");
  p = Choose("https://music.test/a.mp3", env);
  ASSERT_FALSE(p.direct);
  EXPECT_EQ(p.HostPort(), "tls.test:8080");

  // Upper-case HTTP_PROXY is never read; HTTPS_PROXY and ALL_PROXY are.
  Env upper;
  upper.vars["HTTP_PROXY"] = "http://ignored.test:1";
  EXPECT_TRUE(Choose("http://music.test/", upper).direct);
  upper.vars["HTTPS_PROXY"] = "http://tls.test:2";
  EXPECT_EQ(Choose("https://music.test/", upper).HostPort(), "tls.test:2");
  upper.vars["ALL_PROXY"] = "http://all.test:3";
  EXPECT_EQ(Choose("http://music.test/", upper).HostPort(), "all.test:3");

  // The lower-case form wins, and an empty value counts as unset.
  Env both;
  both.vars["https_proxy"] = "";
  both.vars["HTTPS_PROXY"] = "http://upper.test:4";
  EXPECT_EQ(Choose("https://music.test/", both).HostPort(), "upper.test:4");
  both.vars["https_proxy"] = "http://lower.test:5";
  EXPECT_EQ(Choose("https://music.test/", both).HostPort(), "lower.test:5");
}

TEST(ProxyChoice, NoProxyEntries) {
  Env env;
  env.vars["all_proxy"] = "http://p.test:3128";
  env.vars["no_proxy"] = "example.com, .internal.test,10.0.0.0/8 192.168.1.5,[fd00::]/8";
  EXPECT_TRUE(Choose("http://example.com/", env).direct);
  EXPECT_TRUE(Choose("http://a.b.EXAMPLE.com/", env).direct);
  EXPECT_FALSE(Choose("http://notexample.com/", env).direct);
  EXPECT_TRUE(Choose("http://internal.test/", env).direct);
  EXPECT_TRUE(Choose("http://x.internal.test/", env).direct);
  EXPECT_TRUE(Choose("http://10.200.3.4/", env).direct);
  EXPECT_FALSE(Choose("http://11.0.0.1/", env).direct);
  EXPECT_TRUE(Choose("http://192.168.1.5:81/", env).direct);
  EXPECT_FALSE(Choose("http://192.168.1.50/", env).direct);
  EXPECT_TRUE(Choose("http://[fd12::1]/", env).direct);
  EXPECT_FALSE(Choose("http://[fe80::1]/", env).direct);

  env.vars["no_proxy"] = " * ";
  EXPECT_TRUE(Choose("https://anything.test/", env).direct);
  env.vars.erase("no_proxy");
  env.vars["NO_PROXY"] = "anything.test";
  EXPECT_TRUE(Choose("https://anything.test/", env).direct);
}

TEST(ProxyChoice, LoopbackIsNeverProxied) {
  Env env;
  env.vars["all_proxy"] = "http://p.test:3128";
  for (const char* url : {"http://127.0.0.1:8080/", "http://127.9.9.9/", "https://[::1]:443/",
                          "http://LOCALHOST/", "http://a.localhost/", "http://[::ffff:127.0.0.1]/"})
    EXPECT_TRUE(Choose(url, env).direct) << url;
  EXPECT_TRUE(Choose("http://127.0.0.1/", env, "http://cfg.test:1").direct);
  EXPECT_FALSE(Choose("http://128.0.0.1/", env).direct);
}

TEST(ProxyChoice, ConfiguredValueOverridesTheEnvironment) {
  Env env;
  env.vars["http_proxy"] = "http://env.test:3128";
  EXPECT_TRUE(Choose("http://music.test/", env, "none").direct);
  EXPECT_TRUE(Choose("http://music.test/", env, " NONE ").direct);
  ProxyChoice p = Choose("http://music.test/", env, "http://cfg.test:8000");
  EXPECT_EQ(p.HostPort(), "cfg.test:8000");
  p = Choose("https://music.test/", Env{}, "http://cfg.test:8000");
  EXPECT_EQ(p.HostPort(), "cfg.test:8000");
  // The user's exceptions still hold for a configured proxy.
  env.vars["no_proxy"] = "music.test";
  EXPECT_TRUE(Choose("http://music.test/", env, "http://cfg.test:8000").direct);
}

TEST(ProxyChoice, ProxyAddressForms) {
  ProxyChoice p = Choose("http://m.test/", Env{}, "http://us%40er:p%3Ass@proxy.test:81/ignored");
  ASSERT_TRUE(p.fault.empty()) << p.fault;
  EXPECT_EQ(p.host, "proxy.test");
  EXPECT_EQ(p.port, 81);
  EXPECT_EQ(p.user, "us@er");
  EXPECT_EQ(p.password, "p:ss");
  EXPECT_EQ(p.Authorization(), "Basic dXNAZXI6cDpzcw==");

  p = Choose("http://m.test/", Env{}, "proxy.test");
  EXPECT_EQ(p.HostPort(), "proxy.test:1080");
  EXPECT_EQ(p.Authorization(), "");
  p = Choose("http://m.test/", Env{}, "http://[fd00::5]:3128");
  EXPECT_EQ(p.host, "fd00::5");
  EXPECT_EQ(p.HostPort(), "[fd00::5]:3128");
  p = Choose("http://m.test/", Env{}, "http://[fd00::5]");
  EXPECT_EQ(p.port, 1080);
  p = Choose("http://m.test/", Env{}, "http://u@proxy.test:2");
  EXPECT_EQ(p.Authorization(), "Basic dTo=");

  // A proxy that cannot be used fails the connection instead of going direct.
  p = Choose("http://m.test/", Env{}, "socks5://proxy.test:1080");
  EXPECT_FALSE(p.direct);
  EXPECT_FALSE(p.fault.empty());
  p = Choose("http://m.test/", Env{}, "http://proxy.test:99999");
  EXPECT_FALSE(p.direct);
  EXPECT_FALSE(p.fault.empty());
}

TEST(ProxyChoice, ReadsTheProcessWideSetting) {
  SetNetworkOptions(NetworkOptions{"http://cfg.test:8000", "/x/ca.pem"});
  EXPECT_EQ(GetNetworkOptions().caFile, "/x/ca.pem");
  EXPECT_EQ(ChooseProxy("http://music.test/").HostPort(), "cfg.test:8000");
  SetNetworkOptions(NetworkOptions{"none", ""});
  EXPECT_TRUE(ChooseProxy("http://music.test/").direct);
  SetNetworkOptions(NetworkOptions{});
}

}  // namespace
