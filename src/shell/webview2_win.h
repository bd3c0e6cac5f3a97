// The WebView2 COM surface the Windows shell uses, declared by us: there is no SDK in
// this build, and none may be copied in.
//
// Layout rules, because a slip here calls the wrong method and nothing under Wine
// would notice:
//   * One struct per interface, deriving from its documented base, with every method
//     of its own in vtable order up to (mostly past) the last one the program or the
//     test runtime calls; no placeholder slots. The comment before each method is its
//     0-based vtable slot (IUnknown has 0..2).
//   * The order was read from two independent public bindings of the same binary
//     interface and compared slot by slot: Go bindings generated from the runtime's
//     type library (zzl/go-webview2, explicit slot numbers) and from its IDL
//     (wailsapp/go-webview2), the Dolphin Smalltalk wrappers generated from the type
//     library (explicit slot numbers, and each interface's IDL as the type library
//     gives it), and the hand-written jchv/go-webview2. The settings versions 2..9
//     were checked version by version: the order within each against its IDL in the
//     Dolphin wrappers, where each starts against the slot gap that Microsoft's own
//     .NET interop (Microsoft.Web.WebView2.Core.Raw) declares before it (22 before
//     version 4, 34 before version 9), and spot slots (accelerator keys 24, pinch zoom
//     30) against a Go binding with explicit slot numbers.
//     IIDs come from the WebView4Delphi type library unit, checked against one of
//     the bindings. Reference pages list members alphabetically, not in slot order.
//     Added later, each checked against two independent bindings: ProcessFailed's
//     handler and arguments and NavigationCompleted's handler (a C# interop facade
//     generated from the runtime, and the Delphi unit); Environment 6..10 and the
//     controller options 1..3 (the slot gaps of Microsoft's .NET interop: 17 methods
//     before version 10's, 4 and 6 before options 2's and 3's; every method of
//     Environment10 in order in a second C# interop; IIDs also in an AutoHotkey and a
//     Go binding).
//   * IIDs sit next to their interface (__CRT_UUID_DECL), so __uuidof works.
//
// Strings returned through LPWSTR* are CoTaskMemAlloc'ed (com_win.h: CoTaskString).
// BOOL is the Win32 4-byte BOOL, never bool.
#pragma once

#include <windows.h>
// windows.h first: these need its types.
#include <eventtoken.h>  // struct EventRegistrationToken { INT64 value; }
#include <oaidl.h>       // VARIANT (only for AddHostObjectToScript, which we never call)
#include <objidl.h>      // IStream
#include <unknwn.h>

// ---------------------------------------------------------------------------------------
// Plain types

// Four bytes in the order A, R, G, B (offsets 0..3); passed by value.
// The runtime accepts only A == 0 (fully transparent) or A == 255 (opaque).
typedef struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
} COREWEBVIEW2_COLOR;

typedef enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16
} COREWEBVIEW2_WEB_RESOURCE_CONTEXT;

typedef enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2
} COREWEBVIEW2_MOVE_FOCUS_REASON;

typedef enum COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND {
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL = 0,
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED = 1
} COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND;

// Which process failed, and how (ProcessFailed). Values past the ones we act on
// (utility, sandbox helper, GPU, plug-in processes) are recovered by the runtime.
typedef enum COREWEBVIEW2_PROCESS_FAILED_KIND {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3
} COREWEBVIEW2_PROCESS_FAILED_KIND;

// The kind of a process of the runtime (GetProcessInfos); values we never use omitted.
typedef enum COREWEBVIEW2_PROCESS_KIND {
  COREWEBVIEW2_PROCESS_KIND_BROWSER = 0,
  COREWEBVIEW2_PROCESS_KIND_RENDERER = 1
} COREWEBVIEW2_PROCESS_KIND;

// Only needed as parameter types of methods we declare but never call.
typedef enum COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND {  // values we never use omitted
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND = 0
} COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND;

typedef enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1
} COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT;

typedef enum COREWEBVIEW2_BOUNDS_MODE {
  COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
  COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1
} COREWEBVIEW2_BOUNDS_MODE;

typedef enum COREWEBVIEW2_PDF_TOOLBAR_ITEMS {  // bit flags; values we never use omitted
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE = 0
} COREWEBVIEW2_PDF_TOOLBAR_ITEMS;

// ---------------------------------------------------------------------------------------
// Interfaces that appear only as pointer types in methods we never call (opaque).

struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2RasterizationScaleChangedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler;
struct ICoreWebView2PointerInfo;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2Deferral;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2PrintSettings;
struct ICoreWebView2ProcessInfosChangedEventHandler;
struct ICoreWebView2ProcessInfoCollection;
struct ICoreWebView2ContextMenuItem;

// Interfaces declared below, referenced before their definition.
struct ICoreWebView2;
struct ICoreWebView2Settings;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2BrowserProcessExitedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ControllerOptions;

#define WV2M virtual HRESULT STDMETHODCALLTYPE

// COM objects end through Release, never through delete on an interface pointer: the
// interfaces have no virtual destructor, as their binary layout requires.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ---------------------------------------------------------------------------------------
// Settings (each version derives from the previous one)

struct ICoreWebView2Settings : public IUnknown {
  /* 3*/ WV2M get_IsScriptEnabled(BOOL* enabled) = 0;
  /* 4*/ WV2M put_IsScriptEnabled(BOOL enabled) = 0;
  /* 5*/ WV2M get_IsWebMessageEnabled(BOOL* enabled) = 0;
  /* 6*/ WV2M put_IsWebMessageEnabled(BOOL enabled) = 0;
  /* 7*/ WV2M get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
  /* 8*/ WV2M put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  /* 9*/ WV2M get_IsStatusBarEnabled(BOOL* enabled) = 0;
  /*10*/ WV2M put_IsStatusBarEnabled(BOOL enabled) = 0;
  /*11*/ WV2M get_AreDevToolsEnabled(BOOL* enabled) = 0;
  /*12*/ WV2M put_AreDevToolsEnabled(BOOL enabled) = 0;
  /*13*/ WV2M get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
  /*14*/ WV2M put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  /*15*/ WV2M get_AreHostObjectsAllowed(BOOL* allowed) = 0;
  /*16*/ WV2M put_AreHostObjectsAllowed(BOOL allowed) = 0;
  /*17*/ WV2M get_IsZoomControlEnabled(BOOL* enabled) = 0;
  /*18*/ WV2M put_IsZoomControlEnabled(BOOL enabled) = 0;
  /*19*/ WV2M get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
  /*20*/ WV2M put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50,
                0x49, 0x9f, 0x00)

struct ICoreWebView2Settings2 : public ICoreWebView2Settings {
  /*21*/ WV2M get_UserAgent(LPWSTR* userAgent) = 0;
  /*22*/ WV2M put_UserAgent(LPCWSTR userAgent) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac,
                0x22, 0x4d, 0x2a)

struct ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
  /*23*/ WV2M get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) = 0;
  /*24*/ WV2M put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d,
                0xeb, 0x5e, 0xba)

struct ICoreWebView2Settings4 : public ICoreWebView2Settings3 {
  /*25*/ WV2M get_IsPasswordAutosaveEnabled(BOOL* enabled) = 0;
  /*26*/ WV2M put_IsPasswordAutosaveEnabled(BOOL enabled) = 0;
  /*27*/ WV2M get_IsGeneralAutofillEnabled(BOOL* enabled) = 0;
  /*28*/ WV2M put_IsGeneralAutofillEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings4, 0xcb56846c, 0x4168, 0x4d53, 0xb0, 0x4f, 0x03, 0xb6, 0xd6,
                0x79, 0x6f, 0xf2)

struct ICoreWebView2Settings5 : public ICoreWebView2Settings4 {
  /*29*/ WV2M get_IsPinchZoomEnabled(BOOL* enabled) = 0;
  /*30*/ WV2M put_IsPinchZoomEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings5, 0x183e7052, 0x1d03, 0x43a0, 0xab, 0x99, 0x98, 0xe0, 0x43,
                0xb6, 0x6b, 0x39)

struct ICoreWebView2Settings6 : public ICoreWebView2Settings5 {
  /*31*/ WV2M get_IsSwipeNavigationEnabled(BOOL* enabled) = 0;
  /*32*/ WV2M put_IsSwipeNavigationEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings6, 0x11cb3acd, 0x9bc8, 0x43b8, 0x83, 0xbf, 0xf4, 0x07, 0x53,
                0x71, 0x4f, 0x87)

struct ICoreWebView2Settings7 : public ICoreWebView2Settings6 {
  /*33*/ WV2M get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* items) = 0;
  /*34*/ WV2M put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS items) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings7, 0x488dc902, 0x35ef, 0x42d2, 0xbc, 0x7d, 0x94, 0xb6, 0x5c,
                0x4b, 0xc4, 0x9c)

struct ICoreWebView2Settings8 : public ICoreWebView2Settings7 {
  /*35*/ WV2M get_IsReputationCheckingRequired(BOOL* required) = 0;
  /*36*/ WV2M put_IsReputationCheckingRequired(BOOL required) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings8, 0x9e6b0e8f, 0x86ad, 0x4e81, 0x81, 0x47, 0xa9, 0xb5, 0xed,
                0xb6, 0x86, 0x50)

// Shipping IID of version 9 is 0528A73B-...; a different GUID that shows up in the public
// API review documents for this setting was never shipped - do not use it.
struct ICoreWebView2Settings9 : public ICoreWebView2Settings8 {
  /*37*/ WV2M get_IsNonClientRegionSupportEnabled(BOOL* enabled) = 0;
  /*38*/ WV2M put_IsNonClientRegionSupportEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings9, 0x0528a73b, 0xe92d, 0x49f4, 0x92, 0x7a, 0xe5, 0x47, 0xdd,
                0xda, 0xa3, 0x7d)

// ---------------------------------------------------------------------------------------
// Event argument objects (implemented by the runtime, read by us)

struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  /* 3*/ WV2M get_Uri(LPWSTR* uri) = 0;
  /* 4*/ WV2M get_IsUserInitiated(BOOL* userInitiated) = 0;
  /* 5*/ WV2M get_IsRedirected(BOOL* redirected) = 0;
  /* 6*/ WV2M get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
  /* 7*/ WV2M get_Cancel(BOOL* cancel) = 0;
  /* 8*/ WV2M put_Cancel(BOOL cancel) = 0;
  /* 9*/ WV2M get_NavigationId(UINT64* id) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18,
                0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)

struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  /* 3*/ WV2M get_Uri(LPWSTR* uri) = 0;
  /* 4*/ WV2M put_NewWindow(ICoreWebView2* newWindow) = 0;
  /* 5*/ WV2M get_NewWindow(ICoreWebView2** newWindow) = 0;
  /* 6*/ WV2M put_Handled(BOOL handled) = 0;
  /* 7*/ WV2M get_Handled(BOOL* handled) = 0;
  /* 8*/ WV2M get_IsUserInitiated(BOOL* userInitiated) = 0;
  /* 9*/ WV2M GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  /*10*/ WV2M get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32,
                0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  /* 3*/ WV2M get_Source(LPWSTR* source) = 0;
  /* 4*/ WV2M get_WebMessageAsJson(LPWSTR* json) = 0;
  /* 5*/ WV2M TryGetWebMessageAsString(LPWSTR* text) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92,
                0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)

struct ICoreWebView2WebResourceRequest : public IUnknown {
  /* 3*/ WV2M get_Uri(LPWSTR* uri) = 0;
  /* 4*/ WV2M put_Uri(LPCWSTR uri) = 0;
  /* 5*/ WV2M get_Method(LPWSTR* method) = 0;
  /* 6*/ WV2M put_Method(LPCWSTR method) = 0;
  /* 7*/ WV2M get_Content(IStream** content) = 0;
  /* 8*/ WV2M put_Content(IStream* content) = 0;
  /* 9*/ WV2M get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4,
                0x46, 0xce, 0xa6, 0xa5)

struct ICoreWebView2WebResourceResponse : public IUnknown {
  /* 3*/ WV2M get_Content(IStream** content) = 0;
  /* 4*/ WV2M put_Content(IStream* content) = 0;
  /* 5*/ WV2M get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  /* 6*/ WV2M get_StatusCode(int* statusCode) = 0;
  /* 7*/ WV2M put_StatusCode(int statusCode) = 0;
  /* 8*/ WV2M get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;
  /* 9*/ WV2M put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83,
                0x0e, 0xf7, 0x5a, 0xae, 0xc9)

struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
  /* 3*/ WV2M get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  /* 4*/ WV2M get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  /* 5*/ WV2M put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  /* 6*/ WV2M GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  /* 7*/ WV2M get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d,
                0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)

struct ICoreWebView2BrowserProcessExitedEventArgs : public IUnknown {
  /* 3*/ WV2M get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) = 0;
  /* 4*/ WV2M get_BrowserProcessId(UINT32* pid) = 0;
};
__CRT_UUID_DECL(ICoreWebView2BrowserProcessExitedEventArgs, 0x1f00663f, 0xaf8c, 0x4782, 0x9c, 0xdd,
                0xdd, 0x01, 0xc5, 0x2e, 0x34, 0xcb)

struct ICoreWebView2ProcessFailedEventArgs : public IUnknown {
  /* 3*/ WV2M get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15,
                0x1b, 0x0f, 0xa6, 0xb8, 0xca)

// Checked against a C# interop facade generated from the runtime, a Go binding and an
// AutoHotkey binding (all three: slots 3..5 in this order, and this IID).
struct ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
  /* 3*/ WV2M get_IsSuccess(BOOL* success) = 0;
  // COREWEBVIEW2_WEB_ERROR_STATUS, a 4-byte enumeration; read only to be reported.
  /* 4*/ WV2M get_WebErrorStatus(int* status) = 0;
  /* 5*/ WV2M get_NavigationId(UINT64* id) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca,
                0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1)

// ---------------------------------------------------------------------------------------
// Callbacks (implemented by us, called by the runtime): one Invoke at slot 3 each.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  /* 3*/ WV2M Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8,
                0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  /* 3*/ WV2M Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7,
                0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
  /* 3*/ WV2M Invoke(HRESULT result, LPCWSTR scriptId) = 0;
};
__CRT_UUID_DECL(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3,
                0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc,
                0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf,
                0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07,
                0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)

struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)

struct ICoreWebView2BrowserProcessExitedEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2Environment* sender,
                     ICoreWebView2BrowserProcessExitedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2BrowserProcessExitedEventHandler, 0xfa504257, 0xa216, 0x4911, 0xa8,
                0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61)

struct ICoreWebView2ProcessFailedEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d,
                0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1)

struct ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
  /* 3*/ WV2M Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93,
                0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c)

// ---------------------------------------------------------------------------------------
// The web view itself (complete base interface, 58 methods)

struct ICoreWebView2 : public IUnknown {
  /* 3*/ WV2M get_Settings(ICoreWebView2Settings** settings) = 0;
  /* 4*/ WV2M get_Source(LPWSTR* uri) = 0;
  /* 5*/ WV2M Navigate(LPCWSTR uri) = 0;
  /* 6*/ WV2M NavigateToString(LPCWSTR html) = 0;
  /* 7*/ WV2M add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  /* 8*/ WV2M remove_NavigationStarting(EventRegistrationToken token) = 0;
  /* 9*/ WV2M add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                 EventRegistrationToken* token) = 0;
  /*10*/ WV2M remove_ContentLoading(EventRegistrationToken token) = 0;
  /*11*/ WV2M add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                EventRegistrationToken* token) = 0;
  /*12*/ WV2M remove_SourceChanged(EventRegistrationToken token) = 0;
  /*13*/ WV2M add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                 EventRegistrationToken* token) = 0;
  /*14*/ WV2M remove_HistoryChanged(EventRegistrationToken token) = 0;
  /*15*/ WV2M add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  /*16*/ WV2M remove_NavigationCompleted(EventRegistrationToken token) = 0;
  /*17*/ WV2M add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  /*18*/ WV2M remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  /*19*/ WV2M add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  /*20*/ WV2M remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  /*21*/ WV2M add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  /*22*/ WV2M remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  /*23*/ WV2M add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  /*24*/ WV2M remove_PermissionRequested(EventRegistrationToken token) = 0;
  /*25*/ WV2M add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                EventRegistrationToken* token) = 0;
  /*26*/ WV2M remove_ProcessFailed(EventRegistrationToken token) = 0;
  /*27*/ WV2M AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;
  /*28*/ WV2M RemoveScriptToExecuteOnDocumentCreated(LPCWSTR scriptId) = 0;
  /*29*/ WV2M ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) = 0;
  /*30*/ WV2M CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* image,
                             ICoreWebView2CapturePreviewCompletedHandler* done) = 0;
  /*31*/ WV2M Reload() = 0;
  /*32*/ WV2M PostWebMessageAsJson(LPCWSTR json) = 0;
  /*33*/ WV2M PostWebMessageAsString(LPCWSTR text) = 0;
  /*34*/ WV2M add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  /*35*/ WV2M remove_WebMessageReceived(EventRegistrationToken token) = 0;
  /*36*/ WV2M CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR paramsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* done) = 0;
  /*37*/ WV2M get_BrowserProcessId(UINT32* pid) = 0;
  /*38*/ WV2M get_CanGoBack(BOOL* canGoBack) = 0;
  /*39*/ WV2M get_CanGoForward(BOOL* canGoForward) = 0;
  /*40*/ WV2M GoBack() = 0;
  /*41*/ WV2M GoForward() = 0;
  /*42*/ WV2M GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  /*43*/ WV2M Stop() = 0;
  /*44*/ WV2M add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  /*45*/ WV2M remove_NewWindowRequested(EventRegistrationToken token) = 0;
  /*46*/ WV2M add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                       EventRegistrationToken* token) = 0;
  /*47*/ WV2M remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  /*48*/ WV2M get_DocumentTitle(LPWSTR* title) = 0;
  /*49*/ WV2M AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  /*50*/ WV2M RemoveHostObjectFromScript(LPCWSTR name) = 0;
  /*51*/ WV2M OpenDevToolsWindow() = 0;
  /*52*/ WV2M add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  /*53*/ WV2M remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  /*54*/ WV2M get_ContainsFullScreenElement(BOOL* contains) = 0;
  /*55*/ WV2M add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                       EventRegistrationToken* token) = 0;
  /*56*/ WV2M remove_WebResourceRequested(EventRegistrationToken token) = 0;
  /*57*/ WV2M AddWebResourceRequestedFilter(LPCWSTR uriPattern,
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  /*58*/ WV2M RemoveWebResourceRequestedFilter(LPCWSTR uriPattern,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  /*59*/ WV2M add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                       EventRegistrationToken* token) = 0;
  /*60*/ WV2M remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};
__CRT_UUID_DECL(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77,
                0x5e)

// ---------------------------------------------------------------------------------------
// Controller: owns the child window that shows the web view inside our HWND

struct ICoreWebView2Controller : public IUnknown {
  /* 3*/ WV2M get_IsVisible(BOOL* visible) = 0;
  /* 4*/ WV2M put_IsVisible(BOOL visible) = 0;
  /* 5*/ WV2M get_Bounds(RECT* bounds) = 0;
  /* 6*/ WV2M put_Bounds(RECT bounds) = 0;
  /* 7*/ WV2M get_ZoomFactor(double* factor) = 0;
  /* 8*/ WV2M put_ZoomFactor(double factor) = 0;
  /* 9*/ WV2M add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                    EventRegistrationToken* token) = 0;
  /*10*/ WV2M remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  /*11*/ WV2M SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  /*12*/ WV2M MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  /*13*/ WV2M add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  /*14*/ WV2M remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  /*15*/ WV2M add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                           EventRegistrationToken* token) = 0;
  /*16*/ WV2M remove_GotFocus(EventRegistrationToken token) = 0;
  /*17*/ WV2M add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                            EventRegistrationToken* token) = 0;
  /*18*/ WV2M remove_LostFocus(EventRegistrationToken token) = 0;
  /*19*/ WV2M add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                        EventRegistrationToken* token) = 0;
  /*20*/ WV2M remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  /*21*/ WV2M get_ParentWindow(HWND* parent) = 0;
  /*22*/ WV2M put_ParentWindow(HWND parent) = 0;
  /*23*/ WV2M NotifyParentWindowPositionChanged() = 0;
  /*24*/ WV2M Close() = 0;
  /*25*/ WV2M get_CoreWebView2(ICoreWebView2** webView) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5,
                0x60, 0x33, 0x4f)

struct ICoreWebView2Controller2 : public ICoreWebView2Controller {
  /*26*/ WV2M get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;
  /*27*/ WV2M put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f,
                0xa9, 0x6e, 0xab)

struct ICoreWebView2Controller3 : public ICoreWebView2Controller2 {
  /*28*/ WV2M get_RasterizationScale(double* scale) = 0;
  /*29*/ WV2M put_RasterizationScale(double scale) = 0;
  /*30*/ WV2M get_ShouldDetectMonitorScaleChanges(BOOL* detect) = 0;
  /*31*/ WV2M put_ShouldDetectMonitorScaleChanges(BOOL detect) = 0;
  /*32*/ WV2M add_RasterizationScaleChanged(
      ICoreWebView2RasterizationScaleChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  /*33*/ WV2M remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;
  /*34*/ WV2M get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) = 0;
  /*35*/ WV2M put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Controller3, 0xf9614724, 0x5d2b, 0x41dc, 0xae, 0xf7, 0x73, 0xd6, 0x2b,
                0x51, 0x54, 0x3b)

struct ICoreWebView2Controller4 : public ICoreWebView2Controller3 {
  /*36*/ WV2M get_AllowExternalDrop(BOOL* allow) = 0;
  /*37*/ WV2M put_AllowExternalDrop(BOOL allow) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Controller4, 0x97d418d5, 0xa426, 0x4e49, 0xa1, 0x51, 0xe1, 0xa1, 0x0f,
                0x32, 0x7d, 0x9e)

// ---------------------------------------------------------------------------------------
// Environment: one browser process tree + user data folder

struct ICoreWebView2Environment : public IUnknown {
  /* 3*/ WV2M CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) = 0;
  /* 4*/ WV2M CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                        LPCWSTR headers,
                                        ICoreWebView2WebResourceResponse** response) = 0;
  /* 5*/ WV2M get_BrowserVersionString(LPWSTR* version) = 0;
  /* 6*/ WV2M add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
      EventRegistrationToken* token) = 0;
  /* 7*/ WV2M remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f,
                0x46, 0xa1, 0xfc)

struct ICoreWebView2Environment2 : public ICoreWebView2Environment {
  /* 8*/ WV2M CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* postData,
                                       LPCWSTR headers,
                                       ICoreWebView2WebResourceRequest** request) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment2, 0x41f3632b, 0x5ef4, 0x404f, 0xad, 0x82, 0x2d, 0x60, 0x6c,
                0x5a, 0x9a, 0x21)

struct ICoreWebView2Environment3 : public ICoreWebView2Environment2 {
  /* 9*/ WV2M CreateCoreWebView2CompositionController(
      HWND parent, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* done) = 0;
  /*10*/ WV2M CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo** info) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment3, 0x80a22ae3, 0xbe7c, 0x4ce2, 0xaf, 0xe1, 0x5a, 0x50, 0x05,
                0x6c, 0xde, 0xeb)

struct ICoreWebView2Environment4 : public ICoreWebView2Environment3 {
  /*11*/ WV2M GetAutomationProviderForWindow(HWND window, IUnknown** provider) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment4, 0x20944379, 0x6dcf, 0x41d6, 0xa0, 0xa0, 0xab, 0xc0, 0xfc,
                0x50, 0xde, 0x0d)

struct ICoreWebView2Environment5 : public ICoreWebView2Environment4 {
  /*12*/ WV2M add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                       EventRegistrationToken* token) = 0;
  /*13*/ WV2M remove_BrowserProcessExited(EventRegistrationToken token) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment5, 0x319e423d, 0xe0d7, 0x4b8d, 0x92, 0x54, 0xae, 0x94, 0x75,
                0xde, 0x9b, 0x17)

// Versions 6, 7 and 9 are only the way to versions 8 and 10; the shell never asks for
// them, so they carry no IID here.
struct ICoreWebView2Environment6 : public ICoreWebView2Environment5 {
  /*14*/ WV2M CreatePrintSettings(ICoreWebView2PrintSettings** settings) = 0;
};

struct ICoreWebView2Environment7 : public ICoreWebView2Environment6 {
  /*15*/ WV2M get_UserDataFolder(LPWSTR* folder) = 0;
};

struct ICoreWebView2Environment8 : public ICoreWebView2Environment7 {
  /*16*/ WV2M add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  /*17*/ WV2M remove_ProcessInfosChanged(EventRegistrationToken token) = 0;
  /*18*/ WV2M GetProcessInfos(ICoreWebView2ProcessInfoCollection** infos) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment8, 0xd6eb91dd, 0xc3d2, 0x45e5, 0xbd, 0x29, 0x6d, 0xc2, 0xbc,
                0x4d, 0xe9, 0xcf)

// The runtime's processes of an environment (Environment8::GetProcessInfos). Slots
// and IIDs checked against Microsoft's .NET interop and a Go binding with explicit
// slot numbers; the reference pages list the members alphabetically.
struct ICoreWebView2ProcessInfo : public IUnknown {
  /* 3*/ WV2M get_ProcessId(INT32* id) = 0;
  /* 4*/ WV2M get_Kind(COREWEBVIEW2_PROCESS_KIND* kind) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessInfo, 0x84fa7612, 0x3f3d, 0x4fbf, 0x88, 0x9d, 0xfa, 0xd0, 0x00,
                0x49, 0x2d, 0x72)

struct ICoreWebView2ProcessInfoCollection : public IUnknown {
  /* 3*/ WV2M get_Count(UINT* count) = 0;
  /* 4*/ WV2M GetValueAtIndex(UINT32 index, ICoreWebView2ProcessInfo** info) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessInfoCollection, 0x402b99cd, 0xa0cc, 0x4fa5, 0xb7, 0xa5, 0x51,
                0xd8, 0x6a, 0x1d, 0x23, 0x39)

struct ICoreWebView2Environment9 : public ICoreWebView2Environment8 {
  /*19*/ WV2M CreateContextMenuItem(LPCWSTR label, IStream* icon,
                                    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                    ICoreWebView2ContextMenuItem** item) = 0;
};

struct ICoreWebView2Environment10 : public ICoreWebView2Environment9 {
  /*20*/ WV2M CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
  /*21*/ WV2M CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) = 0;
  /*22*/ WV2M CreateCoreWebView2CompositionControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* done) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment10, 0xee0eb9df, 0x6f12, 0x46ce, 0xb5, 0x3f, 0x3f, 0x47,
                0xb9, 0xc9, 0x28, 0xe0)

// ---------------------------------------------------------------------------------------
// Controller options (Environment10): settings a controller is made with

struct ICoreWebView2ControllerOptions : public IUnknown {
  /* 3*/ WV2M get_ProfileName(LPWSTR* name) = 0;
  /* 4*/ WV2M put_ProfileName(LPCWSTR name) = 0;
  /* 5*/ WV2M get_IsInPrivateModeEnabled(BOOL* enabled) = 0;
  /* 6*/ WV2M put_IsInPrivateModeEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ControllerOptions, 0x12aae616, 0x8ccb, 0x44ec, 0xbc, 0xb3, 0xeb, 0x18,
                0x31, 0x88, 0x16, 0x35)

struct ICoreWebView2ControllerOptions2 : public ICoreWebView2ControllerOptions {
  /* 7*/ WV2M get_ScriptLocale(LPWSTR* locale) = 0;
  /* 8*/ WV2M put_ScriptLocale(LPCWSTR locale) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ControllerOptions2, 0x06c991d8, 0x9e7e, 0x11ed, 0xa8, 0xfc, 0x02, 0x42,
                0xac, 0x12, 0x00, 0x02)

// The background colour from the controller's first frame (the controller's own
// setting applies only once it exists, after a white frame).
struct ICoreWebView2ControllerOptions3 : public ICoreWebView2ControllerOptions2 {
  /* 9*/ WV2M get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;
  /*10*/ WV2M put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ControllerOptions3, 0xb32b191a, 0x8998, 0x57ca, 0xb7, 0xcb, 0xe0, 0x46,
                0x17, 0xe4, 0xce, 0x4a)

#pragma GCC diagnostic pop
#undef WV2M

// ---------------------------------------------------------------------------------------
// The entry the runtime's client library (EmbeddedBrowserWebView.dll in the runtime's
// EBWebView\x64 folder) exports for creating an environment, which the official
// loader calls (looked up with GetProcAddress; not a COM method).
//   forwardToRunning : true = if another runtime version already owns the same user data
//                      folder, hand the call over to it (what the official loader passes).
//   runtimeKind      : 0 = installed (Evergreen), 1 = fixed version folder, -1 = unknown.
//   options          : may be null, otherwise an ICoreWebView2EnvironmentOptions object.
typedef HRESULT(STDMETHODCALLTYPE* Wv2CreateEnvironmentInternalFn)(
    bool forwardToRunning, int runtimeKind, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
