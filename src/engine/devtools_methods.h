// Every DevTools protocol method and event the engine layer uses, in one
// place. Commands the application sends through ExecuteDevToolsMethod are
// passed through unchanged and are not listed. Which handler takes each page
// event is the table in browser_event_table.cc; the browser-level session's
// events are routed in context_target_routing.cc.
#pragma once

namespace cef_engine::devtools {

// Browser-level session.
inline constexpr char kBrowserClose[] = "Browser.close";
// The download events below come only when this is sent with eventsEnabled.
inline constexpr char kBrowserSetDownloadBehavior[] = "Browser.setDownloadBehavior";
// Names the download by the guid that kEvDownloadWillBegin gave for it.
inline constexpr char kBrowserCancelDownload[] = "Browser.cancelDownload";
// Gives the windowId that Browser.setWindowBounds takes; a target id does not serve there.
inline constexpr char kBrowserGetWindowForTarget[] = "Browser.getWindowForTarget";
inline constexpr char kBrowserSetWindowBounds[] = "Browser.setWindowBounds";
// Until discovery is on, the targetCreated, targetInfoChanged and targetDestroyed events do not
// come.
inline constexpr char kTargetSetDiscoverTargets[] = "Target.setDiscoverTargets";
// With waitForDebuggerOnStart, a new target stays paused until Runtime.runIfWaitingForDebugger is
// sent on its session.
inline constexpr char kTargetSetAutoAttach[] = "Target.setAutoAttach";
inline constexpr char kTargetCreateTarget[] = "Target.createTarget";
inline constexpr char kTargetCloseTarget[] = "Target.closeTarget";
inline constexpr char kTargetActivateTarget[] = "Target.activateTarget";
inline constexpr char kTargetAttachToTarget[] = "Target.attachToTarget";
inline constexpr char kTargetGetTargets[] = "Target.getTargets";
// Given a sessionId, it ends that session only: other sessions on the same target go on.
inline constexpr char kTargetDetachFromTarget[] = "Target.detachFromTarget";
inline constexpr char kExtensionsLoadUnpacked[] = "Extensions.loadUnpacked";
inline constexpr char kExtensionsUninstall[] = "Extensions.uninstall";
inline constexpr char kExtensionsGetExtensions[] = "Extensions.getExtensions";
inline constexpr char kStorageGetCookies[] = "Storage.getCookies";
inline constexpr char kStorageSetCookies[] = "Storage.setCookies";
inline constexpr char kStorageClearCookies[] = "Storage.clearCookies";

// Page sessions (and workers, for Fetch and Runtime).
inline constexpr char kRuntimeRunIfWaitingForDebugger[] = "Runtime.runIfWaitingForDebugger";
inline constexpr char kRuntimeEnable[] = "Runtime.enable";
// A script that throws still gets a successful reply, with exceptionDetails in it, so success
// alone does not mean the script ran through.
inline constexpr char kRuntimeEvaluate[] = "Runtime.evaluate";
inline constexpr char kRuntimeCallFunctionOn[] = "Runtime.callFunctionOn";
// The page calls the binding with one string, and each call arrives as kEvBindingCalled.
inline constexpr char kRuntimeAddBinding[] = "Runtime.addBinding";
inline constexpr char kRuntimeTerminateExecution[] = "Runtime.terminateExecution";
// Page events such as kEvFrameNavigated come only on a session that has sent this.
inline constexpr char kPageEnable[] = "Page.enable";
inline constexpr char kPageDisable[] = "Page.disable";
// On a page's session: Chromium refuses it on the browser-level one.
inline constexpr char kStorageClearDataForOrigin[] = "Storage.clearDataForOrigin";
// A navigation that fails, say on an unknown host, still gets a successful reply, with the reason
// in errorText.
inline constexpr char kPageNavigate[] = "Page.navigate";
inline constexpr char kPageReload[] = "Page.reload";
inline constexpr char kPageStopLoading[] = "Page.stopLoading";
inline constexpr char kPageClose[] = "Page.close";
inline constexpr char kPageGetFrameTree[] = "Page.getFrameTree";
inline constexpr char kPageGetNavigationHistory[] = "Page.getNavigationHistory";
// Takes an entry's id from Page.getNavigationHistory, not its index in that list.
inline constexpr char kPageNavigateToHistoryEntry[] = "Page.navigateToHistoryEntry";
inline constexpr char kPageResetNavigationHistory[] = "Page.resetNavigationHistory";
// Answers the dialog announced by kEvJavascriptDialogOpening; the page's script stands still until
// then.
inline constexpr char kPageHandleJavaScriptDialog[] = "Page.handleJavaScriptDialog";
// Applies to documents created after the call, before their own scripts run; the document already
// shown is untouched.
inline constexpr char kPageAddScriptToEvaluateOnNewDocument[] = "Page.addScriptToEvaluateOnNewDocument";
// The image comes back as base64 text in the reply, so 3 MB of image makes about 4 MB of JSON.
inline constexpr char kPageCaptureScreenshot[] = "Page.captureScreenshot";
inline constexpr char kPageStartScreencast[] = "Page.startScreencast";
inline constexpr char kPageStopScreencast[] = "Page.stopScreencast";
// The world shares the page's DOM but not its script globals. It goes with the document, so a new
// document needs a new one.
inline constexpr char kPageCreateIsolatedWorld[] = "Page.createIsolatedWorld";
inline constexpr char kPageBringToFront[] = "Page.bringToFront";
inline constexpr char kNetworkClearBrowserCache[] = "Network.clearBrowserCache";
// A request matching the patterns then halts at kEvRequestPaused until its requestId is continued,
// fulfilled or failed; one left unanswered keeps hanging.
inline constexpr char kFetchEnable[] = "Fetch.enable";
inline constexpr char kFetchDisable[] = "Fetch.disable";
inline constexpr char kFetchContinueRequest[] = "Fetch.continueRequest";
inline constexpr char kFetchFulfillRequest[] = "Fetch.fulfillRequest";
inline constexpr char kFetchFailRequest[] = "Fetch.failRequest";
// Answers kEvAuthRequired, which comes only if Fetch.enable was sent with handleAuthRequests.
inline constexpr char kFetchContinueWithAuth[] = "Fetch.continueWithAuth";
inline constexpr char kEmulationSetDeviceMetricsOverride[] = "Emulation.setDeviceMetricsOverride";
inline constexpr char kEmulationSetDefaultBackgroundColorOverride[] = "Emulation.setDefaultBackgroundColorOverride";
inline constexpr char kEmulationSetFocusEmulationEnabled[] = "Emulation.setFocusEmulationEnabled";
inline constexpr char kInputDispatchKeyEvent[] = "Input.dispatchKeyEvent";
inline constexpr char kInspectorEnable[] = "Inspector.enable";

// Events.
inline constexpr char kEvAttachedToTarget[] = "Target.attachedToTarget";
// Tells of a session's end, not the target's: the page may live on, as after
// Target.detachFromTarget.
inline constexpr char kEvDetachedFromTarget[] = "Target.detachedFromTarget";
inline constexpr char kEvTargetCreated[] = "Target.targetCreated";
inline constexpr char kEvTargetInfoChanged[] = "Target.targetInfoChanged";
inline constexpr char kEvTargetDestroyed[] = "Target.targetDestroyed";
inline constexpr char kEvTargetCrashed[] = "Target.targetCrashed";
inline constexpr char kEvDownloadWillBegin[] = "Browser.downloadWillBegin";
// Comes repeatedly for one guid while the state is inProgress, then with completed or canceled.
inline constexpr char kEvDownloadProgress[] = "Browser.downloadProgress";
inline constexpr char kEvFrameAttached[] = "Page.frameAttached";
inline constexpr char kEvFrameDetached[] = "Page.frameDetached";
inline constexpr char kEvFrameNavigated[] = "Page.frameNavigated";
// A fragment change or a history API call: the address changes while the document and its script
// contexts stay.
inline constexpr char kEvNavigatedWithinDocument[] = "Page.navigatedWithinDocument";
inline constexpr char kEvFrameStartedLoading[] = "Page.frameStartedLoading";
inline constexpr char kEvFrameStoppedLoading[] = "Page.frameStoppedLoading";
inline constexpr char kEvFrameRequestedNavigation[] = "Page.frameRequestedNavigation";
inline constexpr char kEvDomContentEventFired[] = "Page.domContentEventFired";
inline constexpr char kEvJavascriptDialogOpening[] = "Page.javascriptDialogOpening";
inline constexpr char kEvJavascriptDialogClosed[] = "Page.javascriptDialogClosed";
inline constexpr char kEvWindowOpen[] = "Page.windowOpen";
inline constexpr char kEvExecutionContextCreated[] = "Runtime.executionContextCreated";
inline constexpr char kEvExecutionContextDestroyed[] = "Runtime.executionContextDestroyed";
// Every context of the session is gone at once, so ids kept from kEvExecutionContextCreated are
// stale.
inline constexpr char kEvExecutionContextsCleared[] = "Runtime.executionContextsCleared";
inline constexpr char kEvBindingCalled[] = "Runtime.bindingCalled";
inline constexpr char kEvConsoleApiCalled[] = "Runtime.consoleAPICalled";
inline constexpr char kEvRequestPaused[] = "Fetch.requestPaused";
inline constexpr char kEvAuthRequired[] = "Fetch.authRequired";
// Arrives on the crashed page's own session, whereas kEvTargetCrashed names the target by its id.
inline constexpr char kEvInspectorTargetCrashed[] = "Inspector.targetCrashed";

}  // namespace cef_engine::devtools
