// CefClient: the set of handlers a browser reports to. Each getter returns the
// handler for one kind of event, or null when the client does not care.
#pragma once

#include "engine/cef_base.h"

class CefClient : public virtual CefBaseRefCounted {
 public:
};
