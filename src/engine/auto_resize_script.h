// The script a self-sizing browser (an extension's action popup) runs in its
// top document to report the document's size (see browser_auto_resize.cc).
// It takes its binding once and does nothing when run again in the same
// document, so it may be run in a document that already has it.
#pragma once

#include <string>

namespace cef_engine {

std::string AutoResizeScript();

}  // namespace cef_engine
