// ContentClient's own policies, before the controller sees anything: which
// new-tab requests and popups it takes, which go to the external-protocol
// decision, what counts as a user gesture, what a detached client answers,
// and how the store-install marker and store pages are recognised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/content_client.h"
#include "engine/cef_request.h"
#include "support/engine_test_env.h"
#include "ui_stubs.h"

namespace {

using quorl::ContentClient;

// Records the calls the client makes; answers false everywhere.
class RecordingDelegate : public quorl::ContentDelegate {
 public:
  // One short label for each recorded call, in order of arrival. The tests compare the whole list,
  // so an unexpected extra call fails as well; methods with an empty body leave no trace here.
  std::vector<std::string> calls;

  void OnContentBrowserCreated(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowser>) override { calls.push_back("created"); }
  bool OnContentDoClose(CefRefPtr<CefBrowser>) override { return false; }
  void OnContentBeforeClose(CefRefPtr<CefBrowser>) override {}
  void OnContentAddressChange(CefRefPtr<CefBrowser>, const std::string& url) override { calls.push_back("address " + url); }
  void OnContentTitleChange(CefRefPtr<CefBrowser>, const std::string&) override {}
  void OnContentFaviconURLChange(CefRefPtr<CefBrowser>, const std::string& url) override {
    calls.push_back("favicon " + url);
  }
  void OnContentStatusMessage(CefRefPtr<CefBrowser>, const std::string&) override {}
  void OnContentLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool, bool) override {}
  void OnContentFullscreenModeChange(CefRefPtr<CefBrowser>, bool) override {}
  void OnContentPopupRequested(CefRefPtr<CefBrowser>, int, const std::string& url,
                               cef_window_open_disposition_t) override {
    calls.push_back("popup " + url);
  }
  void OnContentPopupAborted(CefRefPtr<CefBrowser>, int) override {}
  bool OnContentPopupViewCreated(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowserView>) override { return false; }
  void OnContentOpenUrlFromTab(CefRefPtr<CefBrowser>, const std::string& url, bool foreground) override {
    // The label keeps the foreground flag, so a tab opened in front and one opened behind cannot
    // be confused.
    calls.push_back(std::string(foreground ? "tab " : "background tab ") + url);
  }
  bool OnPreKeyEvent(const CefKeyEvent&) override {
    calls.push_back("key");
    return false;
  }
  void OnContentExternalGesture(CefRefPtr<CefBrowser>, const std::string&) override { calls.push_back("gesture"); }
  void OnFindResult(CefRefPtr<CefBrowser>, int, int, bool) override {}
  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>) override {}
  bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefContextMenuParams>, int) override { return false; }
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const std::string&,
                        CefRefPtr<CefBeforeDownloadCallback>) override {}
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, CefRefPtr<CefDownloadItemCallback>) override {}
  void OnContentGotFocus(CefRefPtr<CefBrowser>) override {}
  void ApplyTabThemeColors(CefRefPtr<CefView>) override {}
  // Answers true so that a test can tell the delegate's answer from the false the client gives
  // without asking it.
  bool OnContentSetFocus(CefRefPtr<CefBrowser>, cef_focus_source_t) override {
    calls.push_back("set focus");
    return true;
  }
  void OnContentLoadingProgressChange(CefRefPtr<CefBrowser>, double) override {}
  void OnOpenExternalLink(CefRefPtr<CefBrowser>, const std::string&, const std::string& url,
                          const std::string&) override {
    calls.push_back("external " + url);
  }
  void OnProtocolExecution(CefRefPtr<CefBrowser>, const std::string&, const std::string& url,
                           const std::string&) override {
    calls.push_back("protocol " + url);
  }
  void OnWebStoreInstallRequest(CefRefPtr<CefBrowser>, const std::string& text) override {
    calls.push_back("install " + text);
  }
  // True for the same reason as in OnContentSetFocus: it shows that the answer came from here.
  bool OnContentAuthCredentials(const std::string&, int, CefRefPtr<CefAuthCallback>) override {
    calls.push_back("auth");
    return true;
  }
};

TEST(ContentClientTest, NewTabRequestsAndExternalLinks) {
  // handled is the value the client has to return: true means it dealt with the request, false
  // leaves it to the engine. calls is the exact record expected from the delegate.
  struct Row {
    const char* url;
    cef_window_open_disposition_t disposition;
    bool gesture;
    bool handled;
    std::vector<std::string> calls;
  };
  // An external link asked for with a user gesture reports the gesture first and then the link;
  // without one, only the link. Web addresses report no gesture even when there was one. A popup
  // disposition becomes a foreground tab, and saving to disk is left alone.
  const Row rows[] = {
      // External schemes in the current tab are left to the navigation check.
      {"mailto:a@b.test", CEF_WOD_CURRENT_TAB, true, false, {}},
      {"mailto:a@b.test", CEF_WOD_NEW_FOREGROUND_TAB, true, true, {"gesture", "external mailto:a@b.test"}},
      {"mailto:a@b.test", CEF_WOD_NEW_WINDOW, false, true, {"external mailto:a@b.test"}},
      {"https://a.test/", CEF_WOD_NEW_BACKGROUND_TAB, true, true, {"background tab https://a.test/"}},
      {"https://a.test/", CEF_WOD_NEW_FOREGROUND_TAB, false, true, {"tab https://a.test/"}},
      {"https://a.test/", CEF_WOD_NEW_POPUP, false, true, {"tab https://a.test/"}},
      {"https://a.test/", CEF_WOD_CURRENT_TAB, true, false, {}},
      {"https://a.test/", CEF_WOD_SAVE_TO_DISK, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " disposition " + std::to_string(row.disposition));
    // A new delegate for each row, so that every record starts empty.
    RecordingDelegate delegate;
    CefRefPtr<ContentClient> client = new ContentClient(&delegate);
    // Browser and frame are null: in these rows the decision rests on address, disposition and
    // gesture alone.
    EXPECT_EQ(client->OnOpenURLFromTab(nullptr, nullptr, row.url, row.disposition, row.gesture), row.handled);
    EXPECT_EQ(delegate.calls, row.calls);
  }
}

TEST(ContentClientTest, PopupsOfExternalSchemesAreNeverCreated) {
  RecordingDelegate delegate;
  CefRefPtr<ContentClient> client = new ContentClient(&delegate);
  CefPopupFeatures features;
  CefWindowInfo info;
  CefRefPtr<CefClient> popup_client;
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  // True cancels the popup. The address still goes to the external-protocol decision, although no
  // gesture came with it.
  EXPECT_TRUE(client->OnBeforePopup(nullptr, nullptr, 1, "tel:123", "", CEF_WOD_NEW_POPUP, false, features, info,
                                    popup_client, settings, extra, nullptr));
  // False lets the engine create the popup, after the delegate has been told about it.
  EXPECT_FALSE(client->OnBeforePopup(nullptr, nullptr, 2, "https://a.test/p", "", CEF_WOD_NEW_POPUP, true, features,
                                     info, popup_client, settings, extra, nullptr));
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"external tel:123", "popup https://a.test/p"}));
}

TEST(ContentClientTest, OnlyKeyDownsAreGestures) {
  RecordingDelegate delegate;
  CefRefPtr<ContentClient> client = new ContentClient(&delegate);
  CefKeyEvent event;
  event.type = KEYEVENT_KEYUP;
  client->OnPreKeyEvent(nullptr, event, nullptr, nullptr);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"key"}));
  event.type = KEYEVENT_RAWKEYDOWN;
  client->OnPreKeyEvent(nullptr, event, nullptr, nullptr);
  // The list has grown by two: the first key is the key-up from before. For the key-down the
  // gesture is noted before the delegate sees the key.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"key", "gesture", "key"}));
}

TEST(ContentClientTest, OnlyProxiesGetCredentialsAndOnlyNavigationsAskForFocus) {
  RecordingDelegate delegate;
  CefRefPtr<ContentClient> client = new ContentClient(&delegate);
  // The third argument says whether a proxy is asking. A web server's request is turned down
  // without reaching the delegate, so the list below holds a single auth.
  EXPECT_FALSE(client->GetAuthCredentials(nullptr, "https://a.test", false, "a.test", 443, "realm", "basic", nullptr));
  EXPECT_TRUE(client->GetAuthCredentials(nullptr, "https://a.test", true, "proxy.test", 8080, "", "basic", nullptr));
  // Focus from the system goes through without a question. For a navigation the delegate decides,
  // and its true, which stops the focus change, is passed on.
  EXPECT_FALSE(client->OnSetFocus(nullptr, FOCUS_SOURCE_SYSTEM));
  EXPECT_TRUE(client->OnSetFocus(nullptr, FOCUS_SOURCE_NAVIGATION));
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"auth", "set focus"}));
}

// The client is reference counted and holds a plain pointer to its delegate, so it can outlive it.
// After detaching it must answer by itself and leave the pointer alone.
TEST(ContentClientTest, DetachedClientStillStopsExternalSchemes) {
  RecordingDelegate delegate;
  CefRefPtr<ContentClient> client = new ContentClient(&delegate);
  client->DetachDelegate();
  // Still true, for both kinds of address: the engine must not open the link on its own just
  // because nobody is left to be told.
  EXPECT_TRUE(client->OnOpenURLFromTab(nullptr, nullptr, "mailto:a@b.test", CEF_WOD_NEW_FOREGROUND_TAB, true));
  EXPECT_TRUE(client->OnOpenURLFromTab(nullptr, nullptr, "https://a.test/", CEF_WOD_NEW_BACKGROUND_TAB, true));
  // False lets the browser go on closing, and the proxy request below gets no credentials.
  EXPECT_FALSE(client->DoClose(nullptr));
  EXPECT_FALSE(client->GetAuthCredentials(nullptr, "", true, "proxy.test", 8080, "", "", nullptr));
  EXPECT_TRUE(delegate.calls.empty());
}

TEST(ContentClientTest, OnlyAStorePagesOwnMainFrameMayAskToInstall) {
  // The install text reaches the delegate through a posted task, so this test needs a running
  // engine, unlike the ones above.
  ASSERT_TRUE(test_support::StartEngine());
  RecordingDelegate delegate;
  CefRefPtr<quorl::ContentClient> client = new quorl::ContentClient(&delegate);
  using quorl::test::StubBrowser;
  using quorl::test::StubFrame;
  CefRefPtr<CefBrowser> browser = new StubBrowser(1);
  const std::string store = "https://chromewebstore.google.com";
  const std::string marker = "/__ombrix_webstore_install__/";
  struct Row {
    bool main;
    std::string page;
    std::string request;
  };
  // Each row spoils one part of a valid request: the frame is not the main one, the page is no
  // store page, or the marker address has a different origin from the page.
  const Row refused[] = {
      {false, store + "/detail/x", store + marker + "framed"},           // a frame of the store page
      {true, "https://evil.test/", "https://evil.test" + marker + "evil"},  // not a store page
      {true, store + "/detail/x", "https://evil.test" + marker + "other"},  // another origin
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.request);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(row.request);
    // Starts as false, so that a true afterwards proves the handler set it.
    bool cancelled = false;
    client->GetResourceRequestHandler(browser, new StubFrame(row.main, row.page), request, false, false, "",
                                      cancelled);
    EXPECT_TRUE(cancelled) << "every marker request is cancelled";
  }
  CefRefPtr<CefRequest> own = CefRequest::Create();
  own->SetURL(store + marker + "abc");
  bool cancelled = false;
  client->GetResourceRequestHandler(browser, new StubFrame(true, store + "/detail/x"), own, false, false, "",
                                    cancelled);
  // Tasks run in order: once the last request arrived, the others were seen.
  EXPECT_TRUE(test_support::RunUntil([&] { return !delegate.calls.empty(); }));
  // Had a refused row been passed on, its text (framed, evil or other) would stand before abc in
  // this list.
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"install abc"});
  // Detached before the engine stops, so that nothing still running during the stop can reach the
  // local delegate.
  client->DetachDelegate();
  test_support::StopEngine();
}

// The new-tab page's box hands its text to the browser through a request
// for the page's own address; only the page itself, in its main frame, may
// ask, so a web page cannot open through it what it may not load itself
// (not even by sending there a new-tab page it opened).
TEST(ContentClientTest, OnlyTheNewTabPageItselfOpensWhatItsBoxWasGiven) {
  using quorl::test::StubFrame;
  // The text in q is percent-encoded, which keeps its colon and slash from being read as part of
  // the page's own address.
  const std::string ask = "ombrix://newtab/?q=127.0.0.1%3A18731%2Findex.html";
  struct Row {
    const char* what;
    bool main;
    std::string page;
    std::string referrer;
    std::string request;
    bool taken;  // cancelled, its text handed to the controller
  };
  const std::string newtab = "ombrix://newtab/";
  // The first row meets all the conditions. The next four each break one: the page in the frame,
  // the referrer (foreign or missing), or the main frame. The last has no q, so it is an ordinary
  // load and has to go ahead.
  const Row rows[] = {
      {"the new-tab page", true, newtab, newtab, ask, true},
      {"a web page", true, "https://evil.test/", newtab, ask, false},
      {"a web page sending a new-tab page it opened", true, newtab, "https://evil.test/", ask, false},
      {"the same without a referrer", true, newtab, "", ask, false},
      {"a frame", false, newtab, newtab, ask, false},
      {"the page loading itself", true, newtab, newtab, newtab, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingDelegate delegate;
    CefRefPtr<ContentClient> client = new ContentClient(&delegate);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(row.request);
    request->SetReferrer(row.referrer);
    EXPECT_EQ(client->OnBeforeBrowse(nullptr, new StubFrame(row.main, row.page), request, false, false), row.taken);
    // This holds for the taken row as well: nothing is recorded by the time the call returns, so
    // the return value alone tells the rows apart.
    EXPECT_TRUE(delegate.calls.empty());
  }
}

TEST(ContentClientTest, StoreInstallMarkerText) {
  struct Row {
    const char* url;
    // No value means the address carries no marker. An empty text means the marker is there with
    // nothing after it, and callers have to keep the two apart.
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {"https://chromewebstore.google.com/__ombrix_webstore_install__/abcdefgh", "abcdefgh"},
      // Any site's request carries the marker the same way; the client
      // decides later whether a store page sent it.
      {"https://evil.test/x/__ombrix_webstore_install__/a%20b", "a b"},
      {"https://chromewebstore.google.com/__ombrix_webstore_install__/", ""},
      {"https://chromewebstore.google.com/detail/abc", std::nullopt},
  };
  // The text is whatever follows the marker, percent-decoded: a%20b gives "a b".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(quorl::WebStoreInstallText(row.url), row.text);
  }
}

TEST(ContentClientTest, StorePages) {
  EXPECT_TRUE(quorl::IsWebStorePageUrl("https://chromewebstore.google.com/detail/x"));
  EXPECT_TRUE(quorl::IsWebStorePageUrl("https://chrome.google.com/webstore/detail/x"));
  EXPECT_TRUE(quorl::IsWebStorePageUrl("https://microsoftedge.microsoft.com/addons/detail/x"));
  // This host also serves pages outside the store, so the path has to match as well as the host.
  EXPECT_FALSE(quorl::IsWebStorePageUrl("https://chrome.google.com/other"));
  EXPECT_FALSE(quorl::IsWebStorePageUrl("https://chromewebstore.google.com"));  // shorter than the prefix
  // The comparison is by exact prefix and case, without normalising, so an address in another
  // spelling is not recognised.
  EXPECT_FALSE(quorl::IsWebStorePageUrl("HTTPS://chromewebstore.google.com/detail/x"));
}

}  // namespace

namespace {

// A DevTools view is not a tab: its browser never reaches the controller,
// which would close a browser it does not know as one of its tabs. Every
// other popup view keeps the tab client as its delegate.
TEST(ContentClientTest, DevToolsViewsGetADelegateOfTheirOwn) {
  RecordingDelegate delegate;
  CefRefPtr<ContentClient> client = new ContentClient(&delegate);
  // The last argument marks the view as DevTools; everything else is the same in the second call
  // below.
  CefRefPtr<CefBrowserViewDelegate> devtools =
      client->GetDelegateForPopupBrowserView(nullptr, CefBrowserSettings(), nullptr, true);
  ASSERT_TRUE(devtools);
  // The cast selects the view-delegate base of the client. With several base classes its address
  // can differ from the object's own, so both sides have to be pointers to the same base.
  EXPECT_NE(devtools.get(), static_cast<CefBrowserViewDelegate*>(client.get()));
  // Sent to the tab client, this call would be recorded as "created"; the separate delegate must
  // keep it to itself.
  devtools->OnBrowserCreated(nullptr, nullptr);
  EXPECT_TRUE(delegate.calls.empty());
  EXPECT_EQ(client->GetDelegateForPopupBrowserView(nullptr, CefBrowserSettings(), nullptr, false).get(),
            static_cast<CefBrowserViewDelegate*>(client.get()));
  client->DetachDelegate();
}

}  // namespace
