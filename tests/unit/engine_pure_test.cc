// Engine pieces that need no browser: the proxy preference, custom-scheme
// URLs on the wire, values and their JSON, download names, the profile's
// screen capture preference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/cef_app.h"
#include "engine/cef_values.h"
#include "engine/download_tracker.h"
#include "engine/extension_closed_origins.h"
#include "engine/proxy_extension_value.h"
#include "engine/proxy_launch_switches.h"
#include "engine/scheme_mapping.h"
#include "engine/screen_capture_preference.h"
#include "platform/json_reader.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;

TEST(ProxyExtensionValueTest, ValidPreferencesBecomeExtensionValues) {
  struct Row {
    const char* preference;
    const char* expected;
  };
  const Row rows[] = {
      // direct and the modes without servers pass through
      {R"({"mode":"direct"})", R"({"mode":"direct"})"},
      {R"({"mode":"system"})", R"({"mode":"system"})"},
      // a socks5 server with a bypass list (blanks and both separators)
      {R"({"mode":"fixed_servers","server":"socks5://127.0.0.1:1080","bypass_list":"localhost; *.lan ,10.0.0.0/8"})",
       R"({"mode":"fixed_servers","rules":{"bypassList":["localhost","*.lan","10.0.0.0/8"],"singleProxy":{"host":"127.0.0.1","port":1080,"scheme":"socks5"}}})"},
      // the blackhole: port 1 on loopback
      {R"({"mode":"fixed_servers","server":"socks5://127.0.0.1:1"})",
       R"({"mode":"fixed_servers","rules":{"singleProxy":{"host":"127.0.0.1","port":1,"scheme":"socks5"}}})"},
      // no scheme means http; no port means the scheme's
      {R"({"mode":"fixed_servers","server":"proxy.lan"})",
       R"({"mode":"fixed_servers","rules":{"singleProxy":{"host":"proxy.lan","port":80,"scheme":"http"}}})"},
      // the first of a list of fallbacks
      {R"({"mode":"fixed_servers","server":"socks5://a:1,http://b:2"})",
       R"({"mode":"fixed_servers","rules":{"singleProxy":{"host":"a","port":1,"scheme":"socks5"}}})"},
      {R"({"mode":"fixed_servers","server":"https://[fe80::1]:8443"})",
       R"({"mode":"fixed_servers","rules":{"singleProxy":{"host":"[fe80::1]","port":8443,"scheme":"https"}}})"},
      // per-scheme rules
      {R"({"mode":"fixed_servers","server":"http=a:1;https=b:2"})",
       R"({"mode":"fixed_servers","rules":{"proxyForHttp":{"host":"a","port":1,"scheme":"http"},"proxyForHttps":{"host":"b","port":2,"scheme":"http"}}})"},
      {R"({"mode":"pac_script","pac_url":"http://127.0.0.1/p.pac"})",
       R"({"mode":"pac_script","pacScript":{"mandatory":false,"url":"http://127.0.0.1/p.pac"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.preference);
    std::string error;
    auto value = cef_engine::ProxyPreferenceToExtensionValue(json::parse(row.preference), &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, json::parse(row.expected));
  }
}

TEST(ProxyExtensionValueTest, InvalidPreferencesAreRefusedWithAReason) {
  const char* rows[] = {
      R"("direct")",                                               // not a dictionary
      R"({})",                                                     // no mode
      R"({"mode":"tunnel"})",                                      // unknown mode
      R"({"mode":"fixed_servers"})",                               // no server
      R"({"mode":"fixed_servers","server":"ftp://h:1"})",          // unsupported scheme
      R"({"mode":"fixed_servers","server":"socks5://h:0"})",       // port out of range
      R"({"mode":"fixed_servers","server":"socks5://h:70000"})",   // port out of range
      R"({"mode":"fixed_servers","server":"socks5://h:12ab"})",    // port not a number
      R"({"mode":"fixed_servers","server":"socks5://:1080"})",     // no host
      R"({"mode":"fixed_servers","server":"socks5://::1:9050"})",  // IPv6 without brackets
      R"({"mode":"fixed_servers","server":"gopher=h:1"})",         // unknown rule target
      R"({"mode":"pac_script"})",                                  // no PAC URL
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    std::string error;
    EXPECT_FALSE(cef_engine::ProxyPreferenceToExtensionValue(json::parse(row), &error));
    EXPECT_FALSE(error.empty());
  }
}

// A profile's proxy known at its start is given to Chromium as switches; the
// preferences are read as the program gives them, through the extension value.
TEST(ProxyLaunchSwitchesTest, PreferencesBecomeChromiumSwitchesOrGoToTheHelper) {
  struct Row {
    const char* preference;
    std::vector<std::string> switches;
  };
  const Row rows[] = {
      {R"({"mode":"direct"})", {"--no-proxy-server"}},
      {R"({"mode":"system"})", {}},
      {R"({"mode":"auto_detect"})", {"--proxy-auto-detect"}},
      {R"({"mode":"pac_script","pac_url":"http://127.0.0.1/p.pac"})", {"--proxy-pac-url=http://127.0.0.1/p.pac"}},
      {R"({"mode":"fixed_servers","server":"proxy.lan"})", {"--proxy-server=http://proxy.lan:80"}},
      {R"({"mode":"fixed_servers","server":"socks5://127.0.0.1:1080","bypass_list":"localhost; *.lan ,10.0.0.0/8"})",
       {"--proxy-server=socks5://127.0.0.1:1080", "--proxy-bypass-list=localhost;*.lan;10.0.0.0/8"}},
      {R"({"mode":"fixed_servers","server":"https://[fe80::1]:8443"})", {"--proxy-server=https://[fe80::1]:8443"}},
      {R"({"mode":"fixed_servers","server":"http=a:1;https=b:2;socks=c:3"})",
       {"--proxy-server=socks=socks4://c:3;http=http://a:1;https=http://b:2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.preference);
    auto value = cef_engine::ProxyPreferenceToExtensionValue(json::parse(row.preference), nullptr);
    ASSERT_TRUE(value);
    auto switches = cef_engine::ProxyLaunchSwitches(*value);
    ASSERT_TRUE(switches);
    EXPECT_EQ(*switches, row.switches);
  }
  // What the switches cannot say as the extension would.
  const char* helper_only[] = {
      R"({"mode":"pac_script","pacScript":{"data":"function FindProxyForURL(){return 'DIRECT'}"}})",
      R"({"mode":"pac_script","pacScript":{"url":"http://127.0.0.1/p.pac","mandatory":true}})",
      R"({"mode":"fixed_servers","rules":{"singleProxy":{"host":"a","port":1},"proxyForHttp":{"host":"b","port":2}}})",
      R"({"mode":"fixed_servers","rules":{"singleProxy":{"host":"a","port":1,"scheme":"quic"}}})",
      R"({"mode":"fixed_servers","rules":{"bypassList":["a;b"],"singleProxy":{"host":"a","port":1}}})",
      R"({"mode":"fixed_servers","rules":{}})",
      R"({"mode":"tunnel"})",
  };
  for (const char* row : helper_only) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(cef_engine::ProxyLaunchSwitches(json::parse(row)));
  }
}

TEST(SchemeMappingTest, CustomSchemeUrlsTravelAsPseudoOriginsAndComeBack) {
  CefSchemeRegistrar registrar;
  registrar.AddCustomScheme("ombrix", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
  struct Row {
    const char* app;
    const char* wire;
  };
  const Row rows[] = {
      {"ombrix://ui/page.html", "https://ui.ombrix.invalid/page.html"},
      {"ombrix://ui/sidebar.html#peek", "https://ui.ombrix.invalid/sidebar.html#peek"},
      {"ombrix://newtab/?q=1", "https://newtab.ombrix.invalid/?q=1"},
      {"ombrix://ui/", "https://ui.ombrix.invalid/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.app);
    EXPECT_EQ(cef_engine::ToWireUrl(row.app), row.wire);
    EXPECT_EQ(cef_engine::FromWireUrl(row.wire), row.app);
  }
  // A bare host gains its slash; other URLs pass unchanged both ways.
  EXPECT_EQ(cef_engine::FromWireUrl("https://ui.ombrix.invalid"), "ombrix://ui/");
  EXPECT_EQ(cef_engine::ToWireUrl("ombrix://ui"), "https://ui.ombrix.invalid/");
  for (const char* unchanged : {"https://example.com/a", "http://ui.ombrix.invalid/x", "https://ui.other.invalid/",
                                "https://.ombrix.invalid/", "about:blank", "unregistered://host/x",
                                "ombrix:///no-host", "ombrix://ui:8080/port"}) {
    SCOPED_TRACE(unchanged);
    EXPECT_EQ(cef_engine::ToWireUrl(unchanged), unchanged);
    EXPECT_EQ(cef_engine::FromWireUrl(unchanged), unchanged);
  }
}

TEST(SchemeMappingTest, UntitledPseudoOriginPagesAreNamedByTheirApplicationUrl) {
  CefSchemeRegistrar registrar;
  registrar.AddCustomScheme("ombrix", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
  struct Row {
    const char* title;
    const char* seen;
  };
  const Row rows[] = {
      {"newtab.ombrix.invalid", "ombrix://newtab/"},  // an untitled page, or the error page of a failed load
      {"newtab.ombrix.invalid/", "ombrix://newtab/"},
      {"ui.ombrix.invalid/page.html", "ombrix://ui/page.html"},
      {"https://ui.ombrix.invalid/a", "ombrix://ui/a"},
      {"New tab", "New tab"},
      {"example.com", "example.com"},
      {"ui.other.invalid", "ui.other.invalid"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(cef_engine::FromWireTitle(row.title), row.seen);
  }
}

TEST(ValuesTest, TreesConvertToJsonAndBack) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("expression", "1+1");
  dict->SetBool("returnByValue", true);
  dict->SetInt("quality", 92);
  dict->SetDouble("scale", 1.5);
  dict->SetNull("none");
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, "a");
  list->SetInt(2, 7);  // grows, with a null in between
  dict->SetList("items", list);
  const unsigned char bytes[] = {0, 1, 2, 255};
  dict->SetBinary("data", CefBinaryValue::Create(bytes, sizeof bytes));
  const json expected = {{"expression", "1+1"}, {"returnByValue", true}, {"quality", 92}, {"scale", 1.5},
                         {"none", nullptr},     {"items", {"a", nullptr, 7}}, {"data", "AAEC/w=="}};
  EXPECT_EQ(cef_engine::ToJson(dict), expected);
  CefRefPtr<CefDictionaryValue> back = cef_engine::DictionaryFromJson(cef_engine::ToJson(dict));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetString("expression").ToString(), "1+1");
  EXPECT_EQ(back->GetInt("quality"), 92);
  EXPECT_EQ(back->GetList("items")->GetType(1), VTYPE_NULL);
  // Large integers do not wrap: they become doubles.
  EXPECT_EQ(cef_engine::FromJson(json(int64_t{1} << 40))->GetType(), VTYPE_DOUBLE);
  // Copies are deep; stored children are shared.
  CefRefPtr<CefDictionaryValue> copy = dict->Copy(false);
  list->SetString(0, "changed");
  EXPECT_EQ(dict->GetList("items")->GetString(0).ToString(), "changed");
  EXPECT_EQ(copy->GetList("items")->GetString(0).ToString(), "a");
  EXPECT_FALSE(cef_engine::DictionaryFromJson(json::array()));
}

TEST(DownloadNameTest, FreeNamesInTheFolder) {
  test_support::TempDir dir;
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
  auto unique = [&](const std::string& suggested) {
    return std::filesystem::path(cef_engine::DownloadTracker::UniquePath(dir.path().string(), suggested))
        .filename()
        .string();
  };
  EXPECT_EQ(unique("report.pdf"), "report.pdf");
  touch("report.pdf");
  EXPECT_EQ(unique("report.pdf"), "report (1).pdf");
  touch("report (1).pdf");
  EXPECT_EQ(unique("report.pdf"), "report (2).pdf");
  touch("archive.tar.gz");
  EXPECT_EQ(unique("archive.tar.gz"), "archive.tar (1).gz");
  // A download still running counts as taken.
  touch("movie.mp4.crdownload");
  EXPECT_EQ(unique("movie.mp4"), "movie (1).mp4");
  // Names from a server cannot leave the folder or hide.
  EXPECT_EQ(unique("../../etc/passwd"), "etcpasswd");
  EXPECT_EQ(unique(".bashrc"), "bashrc");
  EXPECT_EQ(unique(""), "download");
  EXPECT_EQ(unique("a/b\\c\nd"), "abcd");
}

// Screen capture is switched off in the profile's preference file, and
// whatever Chromium keeps there stays as it was.
TEST(ScreenCapturePreferenceTest, TurnsCaptureOffAndKeepsTheOtherPreferences) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    bool denied;
    std::string after;  // the file afterwards, as JSON; "" when it stays byte for byte
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, true, R"({"hardware":{"screen_capture_enabled":false}})"},
      {"a profile that was used", R"({"intl":{"accept_languages":"de"},"hardware":{"audio_capture_enabled":true}})",
       true,
       R"({"intl":{"accept_languages":"de"},"hardware":{"audio_capture_enabled":true,"screen_capture_enabled":false}})"},
      {"capture switched on", R"({"hardware":{"screen_capture_enabled":true}})", true,
       R"({"hardware":{"screen_capture_enabled":false}})"},
      {"already off", R"({ "hardware" : {"screen_capture_enabled": false} })", true, ""},
      {"a stray value", R"({"hardware":7})", true, R"({"hardware":{"screen_capture_enabled":false}})"},
      {"not JSON", "{\"hardware\":", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir profile;
    const std::filesystem::path file = profile / "Default" / "Preferences";
    if (c.before) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << *c.before;
    }
    EXPECT_EQ(cef_engine::DenyScreenCapture(profile.path().string()), c.denied);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.after.empty()) {
      EXPECT_EQ(text, c.before.value_or(""));
    } else {
      EXPECT_EQ(platform::ParseJsonText(text), json::parse(c.after));
    }
  }
}

// The program's own pages a profile serves are named, at their stand-in
// origin, among the sites where no extension may run; the person's own
// entries and every other preference stay.
TEST(ExtensionClosedOriginsTest, NamesTheOwnPagesOriginsAndKeepsTheRest) {
  CefSchemeRegistrar registrar;
  registrar.AddCustomScheme("ombrix", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
  EXPECT_EQ(cef_engine::OwnPageOrigins({{"ombrix", "newtab"},
                                        {"https", "ombrix-bridge.invalid"},  // not a page of the program's
                                        {"ombrix", ""},                      // every host: no origin to name
                                        {"unregistered", "x"},
                                        {"ombrix", "ui"},
                                        {"ombrix", "newtab"}}),
            (std::vector<std::string>{"https://newtab.ombrix.invalid", "https://ui.ombrix.invalid"}));

  test_support::TempDir profile;
  const std::filesystem::path file = profile / "Default" / "Preferences";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"extensions":{"settings":{"a":{}},"user_permissions":{"restricted_sites":["https://b.test"]}},"x":1})";
  ASSERT_TRUE(cef_engine::CloseOriginsToExtensions(profile.path().string(), {"https://newtab.ombrix.invalid"}));
  ASSERT_TRUE(cef_engine::CloseOriginsToExtensions(profile.path().string(), {"https://newtab.ombrix.invalid"}));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(platform::ParseJsonText(text), json::parse(R"({"extensions":{"settings":{"a":{}},
      "user_permissions":{"restricted_sites":["https://b.test","https://newtab.ombrix.invalid"]}},"x":1})"));
}

}  // namespace
