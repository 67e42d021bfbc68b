// The desktop's clipboard as text, through the clipboard tool that is
// installed (wl-copy / wl-paste under Wayland, xclip or xsel under X). The
// pages run in a headless Chromium whose clipboard is its own and invisible
// to other programs, so every copy and paste a person asks for goes through
// here instead.
//
// Every tool is started from an argument vector, never through a shell. Any
// thread; each call blocks its caller for at most about a second.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Puts the text on the clipboard. true only when a tool reported success;
// false when none is installed or it failed.
bool WriteClipboardText(const std::string& text);

// The clipboard's text; no value when no tool is installed, the tool failed
// or the clipboard holds no text. An empty clipboard reads as "".
std::optional<std::string> ReadClipboardText();

}  // namespace platform
