#include "browser/extension_store.h"

#include <map>
#include <memory>
#include <mutex>

#include "browser/sha256.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_parser.h"
#include "engine/cef_request.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr char kChromeDetailPrefix[] = "https://chromewebstore.google.com/detail/";
constexpr char kOldChromeDetailPrefix[] = "https://chrome.google.com/webstore/detail/";
constexpr char kEdgeDetailPrefix[] = "https://microsoftedge.microsoft.com/addons/detail/";
// A fragment of the Edge add-ons host, and the Chrome Web Store's parent
// domain: the markers that pick the store of a request.
constexpr char kEdgeStoreMarker[] = "microsoftedge.microsoft";
constexpr char kChromeStoreMarker[] = "google.com";

// SHA-256 of the Chrome Web Store's publishing key (DER SubjectPublicKeyInfo).
// Packages the store serves carry a proof by that key beside the developer's.
constexpr unsigned char kChromePublisherKeyHash[32] = {
    0x61, 0xf7, 0xf2, 0xa6, 0xbf, 0xcf, 0x74, 0xcd, 0x0b, 0xc1, 0xfe, 0x24, 0x97, 0xcc, 0x9b, 0x04,
    0x25, 0x4c, 0x65, 0x8f, 0x79, 0xf2, 0x14, 0x53, 0x92, 0x86, 0x7e, 0xa8, 0x36, 0x63, 0x67, 0xcf};

// Test overrides; read on the UI thread, set by tests before installs start.
// The mutex only keeps a test's set and a reader apart.
std::mutex& OverrideMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::string& AllowedTestOrigin() {
  static std::string* origin = new std::string();
  return *origin;
}
std::map<std::string, std::string>& TestPublisherKeyHashes() {
  static auto* hashes = new std::map<std::string, std::string>();
  return *hashes;
}

// The publishing key hash of a store; "" when none is known. The Edge
// add-ons store's key is not known here, so its packages are refused
// until it is added.
std::string PublisherKeyHash(const std::string& store) {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    auto found = TestPublisherKeyHashes().find(store);
    if (found != TestPublisherKeyHashes().end()) return found->second;
  }
  if (store == "chrome") {
    return std::string(reinterpret_cast<const char*>(kChromePublisherKeyHash), sizeof(kChromePublisherKeyHash));
  }
  return "";
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One download: the context it travels through, its hops so far and the
// caller's callback, which runs once.
struct DownloadChain {
  CefRefPtr<CefRequestContext> context;
  std::function<void(bool, std::string)> done;
  int redirects = 0;

  void Finish(bool ok, std::string body) {
    if (!done) return;
    auto callback = std::move(done);
    done = nullptr;
    callback(ok, std::move(body));
  }
};

void StartHop(std::shared_ptr<DownloadChain> chain, const std::string& url) {
  if (!IsAllowedStoreDownloadUrl(url)) {
    LOG(WARNING) << "extension store download refused: not an https address: " << url;
    PostUiTask([chain] { chain->Finish(false, ""); });
    return;
  }
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  // Redirects come back to us, so each target is checked before it is asked.
  request->SetFlags(UR_FLAG_STOP_ON_REDIRECT);
  CefRefPtr<CrxDownloadClient> client = new CrxDownloadClient([chain, url](CrxDownloadClient::Outcome outcome) {
    if (outcome.status >= 300 && outcome.status < 400 && !outcome.location.empty()) {
      if (++chain->redirects > kMaxStoreRedirects) {
        LOG(WARNING) << "extension store download: too many redirects";
        return chain->Finish(false, "");
      }
      const std::string next = ResolveRedirectTarget(url, outcome.location);
      if (next.empty()) return chain->Finish(false, "");
      return StartHop(chain, next);
    }
    chain->Finish(outcome.ok, outcome.ok ? std::move(outcome.body) : std::string());
  });
  if (!CefURLRequest::Create(request, client, chain->context.get())) {
    PostUiTask([chain] { chain->Finish(false, ""); });
  }
}

}  // namespace

bool IsStoreDetailPage(const std::string& url) {
  return StartsWith(url, kChromeDetailPrefix) || StartsWith(url, kOldChromeDetailPrefix) ||
         StartsWith(url, kEdgeDetailPrefix);
}

std::vector<std::string> StoresForRequest(const std::string& text, const std::string& preferredStore) {
  if (text.find(kEdgeStoreMarker) != std::string::npos) return {"edge"};
  if (text.find(kChromeStoreMarker) != std::string::npos) return {"chrome", "edge"};
  if (preferredStore == "edge") return {"edge", "chrome"};
  return {"chrome", "edge"};
}

bool IsAllowedStoreDownloadUrl(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  if (parts.scheme.ToString() == "https") return true;
  std::lock_guard<std::mutex> lock(OverrideMutex());
  const std::string& allowed = AllowedTestOrigin();
  // CefURLParts' origin ends with "/"; the allowance is written without it.
  return !allowed.empty() && parts.origin.ToString() == allowed + "/";
}

void AllowStoreOriginForTesting(const std::string& origin) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  AllowedTestOrigin() = origin;
}

std::string ResolveRedirectTarget(const std::string& base, const std::string& location) {
  CefURLParts parts;
  if (CefParseURL(location, parts)) return parts.canonical.ToString();  // absolute
  CefURLParts from;
  if (!CefParseURL(base, from) || from.origin.empty()) return "";
  std::string joined;
  if (location.rfind("//", 0) == 0) {
    joined = from.scheme.ToString() + ":" + location;
  } else if (!location.empty() && location.front() == '/') {
    joined = from.origin.ToString() + location.substr(1);
  } else {
    const std::string path = from.path.ToString();
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    joined = from.origin.ToString() + folder.substr(1) + location;
  }
  return CefParseURL(joined, parts) ? parts.canonical.ToString() : "";
}

bool CarriesStoreProof(const std::string& store, const CrxContents& crx) {
  const std::string wanted = PublisherKeyHash(store);
  if (wanted.empty()) {
    LOG(WARNING) << "no publishing key is known for the extension store \"" << store << "\"";
    return false;
  }
  for (const std::string& key : crx.proofKeys) {
    if (Sha256(key) == wanted) return true;
  }
  return false;
}

void SetStorePublisherKeyForTesting(const std::string& store, const std::string& publicKeyDer) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  if (publicKeyDer.empty()) {
    TestPublisherKeyHashes().erase(store);
  } else {
    TestPublisherKeyHashes()[store] = Sha256(publicKeyDer);
  }
}

CrxDownloadClient::CrxDownloadClient(std::function<void(Outcome)> completion) : completion_(std::move(completion)) {}

void CrxDownloadClient::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) {
  if (body_.size() + data_length > kMaxCrxBodyBytes) return;
  body_.append(static_cast<const char*>(data), data_length);
}

void CrxDownloadClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
  if (!completion_) return;
  Outcome outcome;
  CefRefPtr<CefResponse> response = request->GetResponse();
  if (response) {
    outcome.status = response->GetStatus();
    outcome.location = response->GetHeaderByName("Location").ToString();
  }
  outcome.ok = request->GetRequestStatus() == UR_SUCCESS && response && outcome.status == 200 && !body_.empty();
  if (outcome.ok) outcome.body = std::move(body_);
  body_.clear();
  auto completion = std::move(completion_);
  completion_ = nullptr;
  completion(std::move(outcome));
}

void DownloadStorePackage(const std::string& url, CefRefPtr<CefRequestContext> context,
                          std::function<void(bool ok, std::string body)> done) {
  CEF_REQUIRE_UI_THREAD();
  auto chain = std::make_shared<DownloadChain>();
  chain->context = context;
  chain->done = std::move(done);
  StartHop(chain, url);
}

}  // namespace quorl
