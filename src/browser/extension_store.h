// The two extension stores as the installer meets them: which store a
// request names, where a store's detail page lives, the download of one
// package, and the proof a store adds to the packages it serves.
//
// A store download is a chain of plain GET requests that this file follows
// itself, hop by hop, so that every address is checked before it is asked:
// https only (a redirect to http, or to any other scheme, ends the download),
// at most kMaxStoreRedirects hops, and a body of at most kMaxCrxBodyBytes.
// Tests serve packages from a loopback server: they name its origin with
// AllowStoreOriginForTesting, the one exception to the https rule, which
// nothing else sets.
//
// A package from a store must carry, beside the proof of its own key (which
// ParseCrx checks), a proof by the store's publishing key: the developer's
// key alone would let anyone who can answer for the store's address hand
// out a package under an id of their choosing.
//
// UI thread only, except the pure functions, which run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/crx_package.h"
#include "engine/cef_request_context.h"
#include "engine/cef_urlrequest.h"

namespace quorl {

// The engine's Chromium version, which the Chrome store wants to see.
inline constexpr char kStoreProductVersion[] = "156.0.8078.96";
// 64 MiB less one byte.
inline constexpr size_t kMaxCrxBodyBytes = 67108863;
inline constexpr int kMaxStoreRedirects = 10;

// The address is a store's detail page of one extension (Chrome Web Store,
// its old address, or Edge add-ons). The id is found with FindExtensionId.
bool IsStoreDetailPage(const std::string& url);

// The stores to try for a request, in order: an Edge add-ons address tries
// "edge" only; a Chrome store address "chrome" then "edge"; anything else
// the region's preferred store first ("edge" when `preferredStore` is
// exactly "edge"), then the other.
std::vector<std::string> StoresForRequest(const std::string& text, const std::string& preferredStore);

// An address a store download may ask: https, or the origin a test allowed.
bool IsAllowedStoreDownloadUrl(const std::string& url);
// Allows plain http from one origin ("http://127.0.0.1:<port>") for store
// downloads; "" takes the allowance back. Tests only.
void AllowStoreOriginForTesting(const std::string& origin);

// The absolute address a redirect's Location names, seen from `base`; "" when
// it cannot be made into one.
std::string ResolveRedirectTarget(const std::string& base, const std::string& location);

// true when one of the package's (verified) proofs is by the store's
// publishing key. false for a store whose key is not known here.
bool CarriesStoreProof(const std::string& store, const CrxContents& crx);
// Replaces the publishing key of a store by a test key (DER
// SubjectPublicKeyInfo); "" puts the real one back. Tests only.
void SetStorePublisherKeyForTesting(const std::string& store, const std::string& publicKeyDer);

// The URL-request client of one hop of a store download: collects the body
// up to kMaxCrxBodyBytes (a chunk that would pass it is dropped, so the
// package fails to parse later), refuses credentials, and reports once.
class CrxDownloadClient : public CefURLRequestClient {
 public:
  struct Outcome {
    bool ok = false;       // a whole 200 response with a body
    int status = 0;        // the HTTP status, 0 when none came
    std::string location;  // the Location of a redirect, "" else
    std::string body;
  };
  explicit CrxDownloadClient(std::function<void(Outcome)> completion);

  // CefURLRequestClient methods:
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
  void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) override;
  bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override {
    return false;
  }

 private:
  std::string body_;
  std::function<void(Outcome)> completion_;
  IMPLEMENT_REFCOUNTING(CrxDownloadClient);
};

// Downloads one package through `context` (its proxy route), following
// redirects under the rules above. `done` gets (true, body) for a 200
// response with a body, (false, "") for anything else; always later, on
// the UI thread, once.
void DownloadStorePackage(const std::string& url, CefRefPtr<CefRequestContext> context,
                          std::function<void(bool ok, std::string body)> done);

}  // namespace quorl
