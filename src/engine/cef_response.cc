/*
 * Passes header lookups and changes to the shared CefFindHeader and CefSetHeader helpers, working
 * directly on the response's own header map.
 */
#include "engine/cef_response.h"

#include "engine/cef_request.h"

CefRefPtr<CefResponse> CefResponse::Create() { return new CefResponse(); }

CefString CefResponse::GetHeaderByName(const CefString& name) const { return CefFindHeader(headers_, name); }

void CefResponse::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  CefSetHeader(headers_, name, value, overwrite);
}
