#include "platform/proxy.h"

#include <gtest/gtest.h>

namespace {

ProxyTarget Target(const std::string& url) {
  ProxyTarget target;
  EXPECT_TRUE(ParseProxyTarget(url, target)) << url;
  return target;
}

TEST(ParseProxyTarget, TakesSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:8000/files.xml", "http://127.0.0.1:8000"},
      {"http://Game.Example.COM/download.php", "http://game.example.com:80"},
      {"HTTPS://game.example.com/a%2Fb.bz2", "https://game.example.com:443"},
      {"http://user:secret@host:81/x", "http://host:81"},
      {"http://host?x=1", "http://host:80"},
      {"http://host#top", "http://host:80"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[FE80::1]/", "http://[fe80::1]:80"},
      {"ftp://host/", "ftp://host:0"},
      {"host:80/files.xml", nullptr},
      {"://host/", nullptr},
      {"http:///files.xml", nullptr},
      {"http://host:/x", nullptr},
      {"http://host:http/x", nullptr},
      {"http://host:0/", nullptr},
      {"http://host:65536/", nullptr},
      {"http://host:9999999999/", nullptr},
      {"http://[::1/", nullptr},
      {"ht tp://host/", nullptr},
  };
  for (const auto& c : cases) {
    ProxyTarget target;
    const bool parsed = ParseProxyTarget(c.url, target);
    ASSERT_EQ(parsed, c.origin != nullptr) << c.url;
    if (parsed) {
      EXPECT_EQ(target.Origin(), c.origin) << c.url;
    }
  }
}

TEST(ProxyFromList, PicksTheSchemesProxyFromWindowsForms) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* expected;
  } cases[] = {
      {"proxy:3128", "http", "http://proxy:3128"},
      {"proxy:3128", "https", "http://proxy:3128"},
      {"http=web:80;https=secure:443", "http", "http://web:80"},
      {"http=web:80;https=secure:443", "https", "http://secure:443"},
      {"HTTPS=secure:443", "https", "http://secure:443"},
      {"http=web:80", "https", ""},
      {"ftp=files:21", "http", ""},
      {"http=web:80 https=secure:443", "https", "http://secure:443"},
      {" ;; http=web:80 ; ", "http", "http://web:80"},
      {"socks=tunnel:1080", "https", "socks4://tunnel:1080"},
      {"http=web:80;socks=tunnel:1080", "https", "socks4://tunnel:1080"},
      {"http=web:80;socks=tunnel:1080", "http", "http://web:80"},
      {"socks=socks5://tunnel:1080", "http", "socks5://tunnel:1080"},
      {"http=http://web:80", "http", "http://web:80"},
      {"https://secure-proxy:8443", "http", "https://secure-proxy:8443"},
      {"http://user:p=w@web:80", "http", "http://user:p=w@web:80"},
      {"first:1;second:2", "http", "http://first:1"},
      {"DIRECT;after:3", "http", "http://after:3"},
      {"http=;https=secure:443", "http", ""},
      {"http=web:80;http=later:81", "http", "http://web:80"},
      {"", "http", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyFromList(c.list, c.scheme), c.expected) << c.list << " / " << c.scheme;
}

TEST(BypassesProxy, MatchesWindowsBypassLists) {
  struct Case {
    const char* bypass;
    const char* url;
    bool bypassed;
  } cases[] = {
      {"<local>", "http://gameserver/files.xml", true},
      {"<LOCAL>", "http://gameserver/files.xml", true},
      {"<local>", "http://game.example.com/files.xml", false},
      {"<local>", "http://127.0.0.1:8000/files.xml", false},
      {"<local>", "http://[::1]/files.xml", false},
      {"127.0.0.1", "http://127.0.0.1:8000/files.xml", true},
      {"127.0.0.2", "http://127.0.0.1:8000/files.xml", false},
      {"127.*", "http://127.0.0.1:8000/files.xml", true},
      {"*.example.com", "http://game.example.com/", true},
      {"*.example.com", "http://example.com/", false},
      {"*.EXAMPLE.com", "http://Game.Example.Com/", true},
      {"*example*", "http://my-example-host/", true},
      {"game.example.com", "http://game.example.com.evil.test/", false},
      {"a*b*c", "http://abxbyc/", true},
      {"a*b*c", "http://abxbyd/", false},
      {"intranet;*.example.com;10.*", "http://10.1.2.3/", true},
      {"intranet, other", "http://other/", true},
      {"intranet other", "http://other/", true},
      {"127.0.0.1:8000", "http://127.0.0.1:8000/", true},
      {"127.0.0.1:8001", "http://127.0.0.1:8000/", false},
      {"game.example.com:80", "http://game.example.com/", true},
      {"game.example.com:443", "http://game.example.com/", false},
      {"http://game.example.com", "http://game.example.com/", true},
      {"https://game.example.com", "http://game.example.com/", false},
      {"[::1]", "http://[::1]:8000/", true},
      {"[::1]:8000", "http://[::1]:8000/", true},
      {"::1", "http://[::1]:8000/", true},
      {"host:port", "http://host/", false},
      {"", "http://host/", false},
      {";;", "http://host/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BypassesProxy(c.bypass, Target(c.url)), c.bypassed) << c.bypass << " / " << c.url;
}

// The variables libcurl 7.88 reads (lib/url.c, detect_proxy), in its order.
TEST(ProxyVariables, AreTheOnesLibcurlReads) {
  EXPECT_EQ(ProxyVariables("http"), (std::vector<std::string>{"http_proxy", "all_proxy", "ALL_PROXY"}));
  EXPECT_EQ(ProxyVariables("https"),
            (std::vector<std::string>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}));
  EXPECT_EQ(ProxyVariables("HTTPS"), ProxyVariables("https"));
}

TEST(ChooseProxy, FollowsWindowsOrderAndFallsBackToTheFixedProxy) {
  using Answer = std::optional<AutomaticProxy>;
  const Answer failed;
  struct Case {
    const char* name;
    SystemProxySettings settings;
    Answer detected, scripted;
    const char* url;
    const char* expected;
    std::vector<AutomaticSource> asked;
  } cases[] = {
      {"nothing set", {}, failed, failed, "http://game/", "", {}},
      {"fixed proxy", {false, "", "fixed:1", ""}, failed, failed, "http://game/", "http://fixed:1", {}},
      {"fixed proxy bypassed", {false, "", "fixed:1", "game;other"}, failed, failed, "http://game/", "", {}},
      {"fixed proxy for another scheme", {false, "", "https=fixed:1", ""}, failed, failed, "http://game/", "", {}},
      {"detection answers",
       {true, "", "fixed:1", ""},
       AutomaticProxy{"wpad:2", ""},
       failed,
       "http://game/",
       "http://wpad:2",
       {AutomaticSource::Detection}},
      {"detection says direct",
       {true, "", "fixed:1", ""},
       AutomaticProxy{},
       failed,
       "http://game/",
       "",
       {AutomaticSource::Detection}},
      {"detection fails, the script answers",
       {true, "http://pac/", "fixed:1", ""},
       failed,
       AutomaticProxy{"pac:3", ""},
       "http://game/",
       "http://pac:3",
       {AutomaticSource::Detection, AutomaticSource::Script}},
      {"script only",
       {false, "http://pac/", "", ""},
       failed,
       AutomaticProxy{"pac:3", ""},
       "http://game/",
       "http://pac:3",
       {AutomaticSource::Script}},
      {"script's own bypass",
       {false, "http://pac/", "", ""},
       failed,
       AutomaticProxy{"pac:3", "game"},
       "http://game/",
       "",
       {AutomaticSource::Script}},
      {"the fixed bypass list is not the script's",
       {false, "http://pac/", "fixed:1", "game"},
       failed,
       AutomaticProxy{"pac:3", ""},
       "http://game/",
       "http://pac:3",
       {AutomaticSource::Script}},
      {"both fail: the fixed proxy",
       {true, "http://pac/", "fixed:1", ""},
       failed,
       failed,
       "http://game/",
       "http://fixed:1",
       {AutomaticSource::Detection, AutomaticSource::Script}},
      {"both fail: the fixed proxy's bypass",
       {true, "http://pac/", "fixed:1", "<local>"},
       failed,
       failed,
       "http://game/",
       "",
       {AutomaticSource::Detection, AutomaticSource::Script}},
      {"both fail, no fixed proxy: direct",
       {true, "http://pac/", "", ""},
       failed,
       failed,
       "http://game/",
       "",
       {AutomaticSource::Detection, AutomaticSource::Script}},
  };
  for (const auto& c : cases) {
    std::vector<AutomaticSource> asked;
    const std::string chosen = ChooseProxy(c.settings, Target(c.url), [&](AutomaticSource source) {
      asked.push_back(source);
      return source == AutomaticSource::Detection ? c.detected : c.scripted;
    });
    EXPECT_EQ(chosen, c.expected) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(SystemProxy, LooksUpOncePerOrigin) {
  std::vector<std::string> lookups;
  SystemProxy proxies([&](const std::string& url) {
    lookups.push_back(url);
    return "http://proxy-for-" + std::to_string(lookups.size()) + ":1";
  });
  EXPECT_EQ(proxies.For("http://game:8000/files.xml"), "http://proxy-for-1:1");
  EXPECT_EQ(proxies.For("http://GAME:8000/download.php"), "http://proxy-for-1:1");
  EXPECT_EQ(proxies.For("http://game:8001/files.xml"), "http://proxy-for-2:1");
  EXPECT_EQ(proxies.For("https://game:8000/files.xml"), "http://proxy-for-3:1");
  EXPECT_EQ(proxies.For("http://game/a"), "http://proxy-for-4:1");
  EXPECT_EQ(proxies.For("http://game:80/b"), "http://proxy-for-4:1");
  EXPECT_EQ(proxies.For("not an address"), "");
  EXPECT_EQ(lookups, (std::vector<std::string>{"http://game:8000/files.xml", "http://game:8001/files.xml",
                                               "https://game:8000/files.xml", "http://game/a"}));
}

}  // namespace
