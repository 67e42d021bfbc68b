// Whom a page's question names. The sheet's title is the one part of a
// page's alert, confirm or prompt that the page does not write, so it is
// built from origins, never from a frame's URL text (a data: frame's URL is
// whatever the page chose to put in it). A frame with a host names its
// origin, marked as an embedded page when it is not the tab's own origin; a
// frame whose origin is opaque or inherited (data:, about:blank, srcdoc,
// javascript:) names the tab's site as an embedded page. Pure; any thread.
#pragma once

#include <string>

namespace quorl {

struct PageDialogOrigin {
  // "scheme://host[:port]", or "" when no site can be named ("This page").
  std::string origin;
  // The question comes from a frame that is not the tab's page itself.
  bool embedded = false;
};

// The origin of `url` as a person can read it: scheme and authority of a
// hierarchical URL ("file://" for files), the inner URL's for blob: and
// filesystem:; "" for an opaque or inherited one.
std::string ReadableOriginOf(const std::string& url);

// What the question of the frame at `frame_url`, in a tab showing
// `page_url`, names.
PageDialogOrigin PageDialogOriginFor(const std::string& frame_url, const std::string& page_url);

}  // namespace quorl
