/*
 * Makes a parameters record holding its defaults, for callers to fill.
 */
#include "engine/cef_context_menu_handler.h"

CefRefPtr<CefContextMenuParams> CefContextMenuParams::Create() { return new CefContextMenuParams(); }
